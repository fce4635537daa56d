#include "command/selection_frame.h"

#include <functional>
#include <future>
#include <memory>
#include <system_error>

#include "command/commands.h"
#include "selection/selection.h"

namespace qm::command {

namespace {

// Chooses a batch's files with `choose` and runs the batch of `operation`
// over them. A signing batch's skip rule reads the data file and its index
// on a thread of its own meanwhile: with a large data file that takes as
// long as walking a large tree.
Status RunBatch(Run& run, service::Operation operation, const std::string& source,
                const std::function<Expected<std::vector<std::string>>()>& choose) {
  if (operation != service::Operation::kSign) {
    Expected<std::vector<std::string>> paths = choose();
    if (!paths) return paths.error();
    return VerifyBatch(run, source, *paths);
  }
  const auto read_rule = [&run] { return std::make_unique<const SkipRule>(run.config(), false); };
  // Without the key the rule reads nothing: no thread for it.
  std::launch when = run.config().SkipUnchanged == config::SkipMode::kOff ? std::launch::deferred : std::launch::async;
  std::future<std::unique_ptr<const SkipRule>> skip;
  try {
    skip = std::async(when, read_rule);
  } catch (const std::system_error&) {
    skip = std::async(std::launch::deferred, read_rule);  // no thread to spare: read it in turn
  }
  Expected<std::vector<std::string>> paths = choose();
  const std::unique_ptr<const SkipRule> rule = skip.get();
  if (!paths) return paths.error();
  return SignBatch(run, source, *paths, *rule);
}

Status OneDirectory(Run& run, service::Operation operation, const std::string& directory,
                    const std::string& expressions) {
  return RunBatch(run, operation, directory, [&]() -> Expected<std::vector<std::string>> {
    auto paths = selection::GetFileList(directory, selection::SplitExpressions(expressions));
    run.Print("根据配置文件，" + directory + " 文件夹内匹配的文件有" + std::to_string(paths.size()) + "个\n");
    return paths;
  });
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
  return RunBatch(run, operation, list_file, [&]() -> Expected<std::vector<std::string>> {
    auto paths = selection::GetListFile(list_file);
    if (paths) run.Print(list_file + " 文件夹内有" + std::to_string(paths->size()) + std::string(unit) + "\n");
    return paths;
  });
}

Status DirCommand(Run& run, service::Operation operation, const std::string& directory,
                  const std::string& expressions) {
  const std::vector<config::DirEntry>& configured =
      operation == service::Operation::kSign ? run.config().SignDir : run.config().VerifyDir;
  run.ConnectAudit();
  if (!directory.empty()) return OneDirectory(run, operation, directory, expressions);
  // An entry's error (logged already) does not stop the others, and the
  // command ends without one; a configured failureExitStatus still tells.
  for (const config::DirEntry& entry : configured) {
    if (OneDirectory(run, operation, entry.directory, entry.regexps)) run.NoteFailedBatch();
  }
  return std::nullopt;
}

}  // namespace qm::command
