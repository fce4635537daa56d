#include "command/seal.h"

#include "base/timefmt.h"
#include "command/file_step.h"
#include "logging/logger.h"
#include "platform/platform.h"
#include "service/prepared_file.h"
#include "service/round_trip.h"

namespace qm::command {

namespace {

using service::Operation;

// The service's verdict on `seal` for the prepared data file; the reason
// when it is refused.
std::optional<std::string> VerifySeal(Run& run, service::PreparedFile&& file, const datafile::Seal& seal) {
  const service::Outcome outcome =
      service::RoundTrip(run.client(), run.config(), Operation::kVerify, std::move(file), seal.signature);
  if (outcome.succeeded()) return std::nullopt;
  return "数据文件的封签未通过验签：" + outcome.error.text;
}

}  // namespace

void DataFileSeal::BeforeReplace(const std::string& temp_path) {
  const std::string& data_path = run_.config().DataFilePath;
  const std::string pending_path = datafile::PendingSealPath(data_path);
  pending_ = false;
  service::PreparedFile file = service::Prepare(temp_path);
  const std::string digest = file.digest();
  const service::Outcome outcome =
      service::RoundTrip(run_.client(), run_.config(), Operation::kSign, std::move(file), "");
  Status failed;
  if (!outcome.succeeded()) {
    failed = outcome.error;
  } else {
    failed = datafile::WriteSeal(pending_path, datafile::Seal{digest, outcome.signature, Timestamp()});
  }
  if (failed) {
    // A pending seal of an earlier, unfinished rewrite must not stay
    // beside content it was not made for.
    (void)platform::RemoveFile(pending_path);
    logging::LogError({"数据文件封签失败：", *failed});
    run_.NoteFailedBatch();
    return;
  }
  pending_ = true;
}

void DataFileSeal::AfterReplace() {
  if (!pending_) return;
  pending_ = false;
  if (Status failed = datafile::PromotePendingSeal(run_.config().DataFilePath)) {
    logging::LogError({"数据文件封签失败：", *failed});
    run_.NoteFailedBatch();
  }
}

std::optional<std::string> CheckSeal(Run& run) {
  if (!run.config().SealDataFile) return std::nullopt;
  const std::string& data_path = run.config().DataFilePath;
  // Held while the data file and its seals are read and compared, so that a
  // rewrite of another run is seen whole or not at all. A folder that takes
  // no lock file (a read-only copy) is checked without it.
  const Expected<platform::FileLock> lock = datafile::LockDataFile(data_path);
  service::PreparedFile file = service::Prepare(data_path);
  if (file.stage() == service::PreparedFile::Stage::kRefused) return std::nullopt;
  if (file.stage() != service::PreparedFile::Stage::kReady) return "数据文件无法读取：" + file.error().text;

  const auto seal = datafile::ReadSeal(datafile::SealPath(data_path));
  if (!seal) return "数据文件的封签无法读取：" + seal.error().text;
  if (*seal && (*seal)->digest == file.digest()) return VerifySeal(run, std::move(file), **seal);

  const auto pending = datafile::ReadSeal(datafile::PendingSealPath(data_path));
  if (pending && *pending && (*pending)->digest == file.digest()) {
    if (auto refused = VerifySeal(run, std::move(file), **pending)) return refused;
    logging::Log(logging::Level::kInfo, {"数据文件上次写入时在封签完成前中断，采用其新封签"});
    if (Status failed = datafile::PromotePendingSeal(data_path)) logging::LogError({"数据文件封签失败：", *failed});
    return std::nullopt;
  }
  if (!*seal) return "数据文件没有封签：" + datafile::SealPath(data_path) + " 不存在";
  return "数据文件与其封签不符（封签时间 " + (*seal)->time + "）：记录被改动过，或上次写入后未能封签";
}

void AuditSealFailure(Run& run, const std::string& reason) {
  run.audit().Send(run.config().DataFilePath, WordsFor(Operation::kVerify).failure, reason);
}

}  // namespace qm::command
