/*
 * Runs the verification commands: one file, the paths of a list file, or directories matched by
 * expressions, each checked against signatures stored in the data file. The single-file action
 * looks its path up in the records and returns one and the same error for every kind of failure.
 * The batch forms load the records for all their paths at once in VerifyBatch, then verify each
 * record in VerifyRecords and count failures for the report. RunVerify calls whichever form of
 * action the object has: with or without the context.
 */
#include "verify/verify.h"

#include <chrono>

#include "action/print.h"
#include "logging/logger.h"
#include "report/report.h"
#include "selection/selection.h"
#include "verify/verify_actions.h"

namespace qm::verify {

using Steady = std::chrono::steady_clock;

Status verifyOneAction::action(const config::SignVerifyConfig& cfg, const cli::Context& ctx) {
  VerifyAction.ConnectAuditWriter(cfg);
  std::string path = ctx.String("path");
  if (path.empty()) logging::LogError({"文件名不能为空"});
  path = VerifyAction.FormatWindowsPath(path);
  // An unreadable data file, a missing record and a rejected signature all return this one error,
  // so the text does not say which happened.
  const Error failed{path + "  验签失败"};

  // Only the record for this one path is asked for.
  auto records = VerifyAction.GetDataFromFile(cfg.DataFilePath, {path});
  if (!records) return failed;
  // Unlike signing, the clock starts after the data file is read, so the printed time covers the
  // lookup and the service call.
  const auto start = Steady::now();
  const auto found = records->find(path);
  if (found == records->end()) return failed;
  // GetVerifyResponse returns a Status: any value there means the signature was not accepted.
  if (VerifyAction.GetVerifyResponse(cfg, path, found->second)) return failed;
  const auto end = Steady::now();
  action::Print(path + " 验签成功\n");
  report::PrintElapsed(end - start);
  return std::nullopt;
}

Status verifyListAction::action(const config::SignVerifyConfig& cfg, const cli::Context& ctx) {
  VerifyAction.ConnectAuditWriter(cfg);
  std::string list_file = ctx.String("path");
  // Without a section there is no list file: read like an empty path, whose
  // open then fails with the reader's log line and error.
  if (list_file.empty() && cfg.VerifyList) list_file = cfg.VerifyList->ListFilePath;
  auto paths = VerifyAction.GetListFile(list_file);
  if (!paths) return paths.error();
  action::Print(list_file + " 文件夹内有" + std::to_string(paths->size()) + "个文件名\n");
  return VerifyBatch(VerifyAction, cfg, list_file, *paths);
}

Status verifyDirAction::action(const config::SignVerifyConfig& cfg, const cli::Context& ctx) {
  VerifyAction.ConnectAuditWriter(cfg);
  const std::string path = ctx.String("path");
  const std::string regex = ctx.String("r");
  // An explicit path verifies that one directory and ignores the configured entries.
  if (!path.empty()) return verifyDir(path, regex, VerifyAction, cfg);
  for (const auto& entry : cfg.VerifyDir) {
    // Each entry is a batch of its own; one entry's error never stops the others.
    (void)verifyDir(config::EntryValue(entry, "directory"), config::EntryValue(entry, "regexps"), VerifyAction, cfg);
  }
  // Entry errors are discarded, so this returns no error even when every entry failed.
  return std::nullopt;
}

Status verifyDir(const std::string& directory, const std::string& expressions, action::VerifyAction& va,
                 const config::SignVerifyConfig& cfg) {
  const auto paths = va.GetFileList(directory, selection::SplitExpressions(expressions));
  action::Print("根据配置文件，" + directory + " 文件夹内匹配的文件有" + std::to_string(paths.size()) + "个\n");
  // The directory serves as the source named in the count message.
  return VerifyBatch(va, cfg, directory, paths);
}

Status VerifyBatch(action::VerifyAction& va, const config::SignVerifyConfig& cfg, const std::string& source,
                   const std::vector<std::string>& paths) {
  // The records are read once for every path. The count printed next is the number of records
  // returned, not the number of paths given.
  auto records = va.GetDataFromFile(cfg.DataFilePath, paths);
  if (!records) {
    // The error is both logged and returned to the caller.
    logging::LogError({"获取签名数据失败", records.error()});
    return records.error();
  }
  action::Print(source + " 文件夹内需要验签的文件有" + std::to_string(records->size()) + "个\n");
  return VerifyRecords(va, cfg, *records);
}

Status VerifyRecords(action::VerifyAction& va, const config::SignVerifyConfig& cfg,
                     const datafile::RecordTable& records) {
  const auto total = static_cast<long long>(records.size());
  report::ProgressBar bar(total, "验签");
  const auto start = Steady::now();
  report::FailureTable failures;
  long long failed = 0;
  for (const auto& [path, signature] : records) {
    if (auto err = va.GetVerifyResponse(cfg, path, signature)) {
      failures[path] = err->text;
      ++failed;
      continue;
    }
    // The bar advances only for accepted signatures; an error from the bar ends the loop without
    // the report.
    if (auto err = bar.Add()) return err;
  }
  // With no successes, including an empty table where 0 < 0 is false, no elapsed time is printed,
  // but the report still is.
  if (failed < total) report::PrintElapsed(Steady::now() - start);
  va.FormatOutput(total - failed, failed, failures);
  return std::nullopt;
}

template <class ActionObject>
Status RunVerify(const cli::Context& ctx) {
  ActionObject object{};
  const config::SignVerifyConfig cfg = object.VerifyAction.GetSignConfig(ctx);
  // The requires-expression is checked at compile time: an action that takes no context is called
  // with the configuration alone.
  if constexpr (requires { object.action(cfg, ctx); }) {
    return object.action(cfg, ctx);
  } else {
    return object.action(cfg);
  }
}

Status RunVerifyOne(const cli::Context& ctx) { return RunVerify<verifyOneAction>(ctx); }
Status RunVerifyDir(const cli::Context& ctx) { return RunVerify<verifyDirAction>(ctx); }
Status RunVerifyList(const cli::Context& ctx) { return RunVerify<verifyListAction>(ctx); }
Status RunVerifySigned(const cli::Context& ctx) { return RunVerify<verifySignedAction>(ctx); }
Status RunList(const cli::Context& ctx) { return RunVerify<listDirAction>(ctx); }

}  // namespace qm::verify
