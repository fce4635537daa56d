// The verification commands.
#include <chrono>

#include "command/commands.h"
#include "command/file_step.h"
#include "command/parallel_batch.h"
#include "command/selection_frame.h"
#include "datafile/data_file.h"
#include "logging/logger.h"

namespace qm::command {

namespace {

using service::Operation;
using Steady = std::chrono::steady_clock;

}  // namespace

// Looks `paths` up in the data file and verifies every file that has a
// record.
Status VerifyBatch(Run& run, const std::string& source, const std::vector<std::string>& paths) {
  auto records = datafile::GetDataFromFile(run.config().DataFilePath, paths);
  if (!records) {
    logging::LogError({"获取签名数据失败", records.error()});
    return records.error();
  }
  run.Print(source + " 文件夹内需要验签的文件有" + std::to_string(records->size()) + "个\n");
  return VerifyRecords(run, *records);
}

Status VerifyRecords(Run& run, const datafile::RecordTable& records) {
  Batch batch(run, Operation::kVerify, static_cast<long long>(records.size()));
  if (WantsParallel(run)) {
    batch.SettleLater();
    std::vector<BatchFile> files;
    files.reserve(records.size());
    for (const auto& [path, signature] : records) files.push_back(BatchFile{files.size(), path, signature});
    Status err = RunParallel(run, batch, Operation::kVerify, std::move(files));
    batch.Settle();
    if (err) return err;
    batch.Finish();
    return std::nullopt;
  }
  for (const auto& [path, signature] : records) {
    if (auto err = batch.Step(service::Prepare(path), signature)) return err;
  }
  batch.Finish();
  return std::nullopt;
}

Status VerifyOne(Run& run, const std::string& given_path) {
  const std::string path = OneFilePath(run, given_path);
  const Error failed{path + "  验签失败"};
  auto records = datafile::GetDataFromFile(run.config().DataFilePath, {path});
  if (!records) return failed;
  const auto start = Steady::now();
  const auto found = records->find(path);
  if (found == records->end()) return failed;
  if (!RoundTripAndAudit(run, Operation::kVerify, service::Prepare(path), found->second).succeeded()) return failed;
  ReportOneFile(run, Operation::kVerify, path, Steady::now() - start);
  return std::nullopt;
}

}  // namespace qm::command
