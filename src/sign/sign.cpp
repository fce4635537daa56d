/*
 * Runs the three signing commands: one file, the paths of a list file, or the files of directories
 * matched by expressions. Each action first connects the audit writer and resolves its paths. The
 * single-file action signs and records directly; the others hand their paths to SignBatch. A
 * record holds the timestamp, path and signature, each followed by a TAB, so a path containing
 * TAB, CR or LF is refused before any request is made.
 */
#include "sign/sign.h"

#include <chrono>

#include "action/print.h"
#include "base/timefmt.h"
#include "logging/logger.h"
#include "report/report.h"
#include "selection/selection.h"
#include "sign/sign_actions.h"

namespace qm::sign {

using Steady = std::chrono::steady_clock;

Status CheckRecordablePath(const std::string& path) {
  // Returns no error when the path has none of the three characters.
  if (path.find_first_of("\t\r\n") == std::string::npos) return std::nullopt;
  return Error{path + " 路径含有制表符或换行符，无法记录"};
}

std::string SignatureRecord(const std::string& timestamp, const std::string& path, const std::string& signature) {
  std::string record;
  record.reserve(timestamp.size() + path.size() + signature.size() + 3);
  // For example, "T", "a/b" and "S" give "T\ta/b\tS\t": three fields, each closed by a TAB.
  record.append(timestamp).append("\t").append(path).append("\t").append(signature).append("\t");
  return record;
}

Status signOneAction::action(const config::SignVerifyConfig& cfg, const cli::Context& ctx) {
  SignAction.ConnectAuditWriter(cfg);
  std::string path = ctx.String("path");
  if (path.empty()) logging::LogError({"文件名不能为空"});
  path = SignAction.FormatWindowsPath(path);
  // The clock starts before the path check, so the printed time covers the request and the write
  // of the record.
  const auto start = Steady::now();
  if (auto err = CheckRecordablePath(path)) return err;
  auto signature = SignAction.GetSignResponse(cfg, path);
  if (!signature) return signature.error();
  // The single record is written as a one-element list.
  SignAction.WriteToFile(cfg.DataFilePath, {SignatureRecord(Timestamp(), path, *signature)});
  const auto end = Steady::now();
  action::Print(path + " 签名成功\n");
  report::PrintElapsed(end - start);
  return std::nullopt;
}

Status signListAction::action(const config::SignVerifyConfig& cfg, const cli::Context& ctx) {
  SignAction.ConnectAuditWriter(cfg);
  std::string list_file = ctx.String("path");
  // Without a section there is no list file: read like an empty path, whose
  // open then fails with the reader's log line and error.
  if (list_file.empty() && cfg.SignList) list_file = cfg.SignList->ListFilePath;
  auto paths = SignAction.GetListFile(list_file);
  if (!paths) return paths.error();
  action::Print(list_file + " 文件夹内有" + std::to_string(paths->size()) + "个文件\n");
  return SignBatch(SignAction, cfg, *paths);
}

Status signDirAction::action(const config::SignVerifyConfig& cfg, const cli::Context& ctx) {
  SignAction.ConnectAuditWriter(cfg);
  const std::string path = ctx.String("path");
  const std::string regex = ctx.String("r");
  // An explicit path signs that one directory with the r option's expressions, and the configured
  // entries are ignored.
  if (!path.empty()) return signDir(path, regex, SignAction, cfg);
  for (const auto& entry : cfg.SignDir) {
    // Each entry is a batch of its own; one entry's error never stops the others.
    (void)signDir(config::EntryValue(entry, "directory"), config::EntryValue(entry, "regexps"), SignAction, cfg);
  }
  // Entry errors are discarded, so this returns no error even when every entry failed.
  return std::nullopt;
}

Status signDir(const std::string& directory, const std::string& expressions, action::SignAction& sa,
               const config::SignVerifyConfig& cfg) {
  const auto paths = sa.GetFileList(directory, selection::SplitExpressions(expressions));
  action::Print("根据配置文件，" + directory + " 文件夹内匹配的文件有" + std::to_string(paths.size()) + "个\n");
  return SignBatch(sa, cfg, paths);
}

// The wrappers: a fresh action object with an empty audit writer, the
// configuration, then the action.
template <class ActionObject>
Status RunSign(const cli::Context& ctx) {
  ActionObject object{};
  // The configuration is loaded by the fresh object's SignAction before the action runs; the
  // action only reads it.
  const config::SignVerifyConfig cfg = object.SignAction.GetSignConfig(ctx);
  return object.action(cfg, ctx);
}

Status RunSignOne(const cli::Context& ctx) { return RunSign<signOneAction>(ctx); }
Status RunSignDir(const cli::Context& ctx) { return RunSign<signDirAction>(ctx); }
Status RunSignList(const cli::Context& ctx) { return RunSign<signListAction>(ctx); }

}  // namespace qm::sign
