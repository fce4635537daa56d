// verifySigned and list: the commands that work on the data file as a whole.
#include <unordered_map>

#include "command/commands.h"
#include "command/file_step.h"
#include "datafile/data_file.h"
#include "logging/logger.h"

namespace qm::command {
namespace {

constexpr const char* kUnreachableReason = "文件所在的驱动器或网络共享无法访问，签名记录已保留";

// Opens the data file for reading and writing (never creating it), logging
// a failure the way both commands report it.
Expected<datafile::DataFileHandle> OpenDataFile(const std::string& path) {
  auto file = datafile::DataFileHandle::Open(path);
  if (!file) logging::LogError({"打开存放签名数据的文件失败", file.error()});
  return file;
}

// Closes the data file; a failed close is logged and changes nothing else.
void CloseDataFile(datafile::DataFileHandle& file) {
  if (auto err = file.Close()) logging::LogError({"关闭文件失败", *err});
}

}  // namespace

Status VerifySigned(Run& run) {
  run.ConnectAudit();
  const std::string& path = run.config().DataFilePath;
  auto file = OpenDataFile(path);
  if (!file) return file.error();
  datafile::Pruned pruned = datafile::GetSignedInfo(*file, run.config().SkipUnchanged != config::SkipMode::kOff);
  run.Print(datafile::RemovedText(pruned.removed_paths));
  if (!pruned.records) {
    logging::LogError({"获取签名数据失败", pruned.records.error()});
    CloseDataFile(*file);
    return pruned.records.error();
  }
  run.Print(path + " 文件夹内有" + std::to_string(pruned.records->size()) + "个已签名文件记录可以验签\n");
  // Kept by the prune, and failed without a round trip: their file cannot be
  // read while its drive or share is away.
  std::unordered_map<std::string, std::string> unreachable;
  for (const std::string& away : pruned.unreachable_paths) unreachable.emplace(away, kUnreachableReason);
  Status result = VerifyRecords(run, *pruned.records, {}, unreachable);
  CloseDataFile(*file);
  return result;
}

Status ListSigned(Run& run) {
  auto file = OpenDataFile(run.config().DataFilePath);
  if (!file) return file.error();
  const auto paths = datafile::GetAllSignedFile(*file);
  std::string out = "以下文件已进行过签名:\n";
  for (const auto& path : paths) out.append(path).push_back('\n');
  run.Print(out);
  CloseDataFile(*file);
  return std::nullopt;
}

}  // namespace qm::command
