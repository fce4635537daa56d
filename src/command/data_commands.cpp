// verifySigned and list: the commands that work on the data file as a whole.
#include <unordered_map>

#include "command/commands.h"
#include "command/file_step.h"
#include "command/seal.h"
#include "datafile/data_file.h"
#include "logging/logger.h"

namespace qm::command {
namespace {

constexpr const char* kUnreachableReason = "文件所在的驱动器或网络共享无法访问，签名记录已保留";
constexpr const char* kMissingReason = "文件不存在，签名记录已保留";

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
  const std::optional<std::string> seal_failure = CheckSeal(run);
  DataFileSeal seal(run);
  datafile::PruneOptions options;
  options.drop_missing = run.config().PruneMissing;
  options.sealer = seal.get();
  options.keep_index = run.config().SkipUnchanged != config::SkipMode::kOff;
  datafile::Pruned pruned = datafile::GetSignedInfo(*file, options);
  run.Print(datafile::RemovedText(pruned.removed_paths));
  run.NoteRemoved(pruned.removed_paths);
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
  // Kept with pruneMissing off: a moved folder or an unmounted share is a
  // failure to look into, not records to forget.
  for (const std::string& missing : pruned.missing_paths) {
    if (unreachable.emplace(missing, kMissingReason).second) {
      run.audit().Send(missing, WordsFor(service::Operation::kVerify).failure, kMissingReason);
    }
  }
  Status result = VerifyRecords(run, *pruned.records, {}, unreachable, seal_failure);
  CloseDataFile(*file);
  return result;
}

Status ListSigned(Run& run) {
  auto file = OpenDataFile(run.config().DataFilePath);
  if (!file) return file.error();
  // The one round trip list makes, with sealDataFile set: a list from an
  // altered data file says so before the paths.
  if (const std::optional<std::string> seal_failure = CheckSeal(run)) {
    run.ConnectAudit();
    AuditSealFailure(run, *seal_failure);
    run.console().WriteRed(run.config().DataFilePath + "\t失败原因：" + *seal_failure + "\n\n");
    run.NoteFailedBatch();
  }
  const auto paths = datafile::GetAllSignedFile(*file);
  std::string out = "以下文件已进行过签名:\n";
  for (const auto& path : paths) out.append(path).push_back('\n');
  run.Print(out);
  CloseDataFile(*file);
  return std::nullopt;
}

}  // namespace qm::command
