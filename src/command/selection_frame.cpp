#include "command/selection_frame.h"

#include "command/commands.h"
#include "selection/selection.h"

namespace qm::command {

namespace {

using BatchFunction = Status (*)(Run& run, const std::string& source, const std::vector<std::string>& paths);

BatchFunction BatchFor(service::Operation operation) {
  return operation == service::Operation::kSign ? SignBatch : VerifyBatch;
}

Status OneDirectory(Run& run, const std::string& directory, const std::string& expressions, BatchFunction batch) {
  const auto paths = selection::GetFileList(directory, selection::SplitExpressions(expressions));
  run.Print("根据配置文件，" + directory + " 文件夹内匹配的文件有" + std::to_string(paths.size()) + "个\n");
  return batch(run, directory, paths);
}

}  // namespace

Status ListCommand(Run& run, service::Operation operation, std::string list_file) {
  const bool sign = operation == service::Operation::kSign;
  const std::optional<config::ListConfig>& configured = sign ? run.config().SignList : run.config().VerifyList;
  const std::string_view unit = sign ? "个文件" : "个文件名";
  run.ConnectAudit();
  // Without a section there is no list file: read like an empty path, whose
  // open then fails with the reader's log line and error.
  if (list_file.empty() && configured) list_file = configured->ListFilePath;
  auto paths = selection::GetListFile(list_file);
  if (!paths) return paths.error();
  run.Print(list_file + " 文件夹内有" + std::to_string(paths->size()) + std::string(unit) + "\n");
  return BatchFor(operation)(run, list_file, *paths);
}

Status DirCommand(Run& run, service::Operation operation, const std::string& directory,
                  const std::string& expressions) {
  const BatchFunction batch = BatchFor(operation);
  const std::vector<config::DirEntry>& configured =
      operation == service::Operation::kSign ? run.config().SignDir : run.config().VerifyDir;
  run.ConnectAudit();
  if (!directory.empty()) return OneDirectory(run, directory, expressions, batch);
  // An entry's error (logged already) does not stop the others, and the
  // command ends without one; a configured failureExitStatus still tells.
  for (const config::DirEntry& entry : configured) {
    if (OneDirectory(run, entry.directory, entry.regexps, batch)) run.NoteFailedBatch();
  }
  return std::nullopt;
}

}  // namespace qm::command
