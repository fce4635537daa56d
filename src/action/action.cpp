/*
 * Each method forwards to its module, adding the run's audit writer only where the operation
 * reports to syslog. Signing and verification build a new ServiceClient on every call, so no
 * client state carries over between files; the audit writer, filled through InitSyslogClient or
 * ConnectAuditWriter, is the one piece shared across calls.
 */
#include "action/action.h"

#include "logging/logger.h"
#include "platform/platform.h"
#include "selection/selection.h"

namespace qm::action {

config::SignVerifyConfig CommonAction::GetSignConfig(const cli::Context& ctx) const {
  // config::Load stops the run itself on an unloadable file, so there is no error to hand back.
  return config::Load(ctx.String("config"));
}

Status CommonAction::InitSyslogClient(const std::string& address) { return audit_.Init(address); }

void CommonAction::ConnectAuditWriter(const config::SignVerifyConfig& cfg) {
  // The Status tests true when it holds an error and *err is that error; the failure is only
  // logged and the command continues.
  if (auto err = InitSyslogClient(cfg.SyslogAddress)) logging::LogError({"syslog连接失败", *err});
}

void CommonAction::SendSyslog(std::string_view file, std::string_view result, std::string_view reason) {
  audit_.Send(file, result, reason);
}

std::vector<std::string> CommonAction::GetFileList(const std::string& root,
                                                   const std::vector<std::string>& expressions) const {
  return selection::GetFileList(root, expressions);
}

std::string CommonAction::FormatWindowsPath(const std::string& path) const {
  return platform::FormatWindowsPath(path);
}

void CommonAction::WriteToFile(const std::string& path, const std::vector<std::string>& records) const {
  datafile::WriteToFile(path, records);
}

Expected<std::vector<std::string>> SignAction::GetListFile(const std::string& list_path) const {
  return selection::GetListFile(list_path);
}

Expected<std::string> SignAction::GetSignResponse(const config::SignVerifyConfig& cfg, const std::string& path) {
  // The temporary ServiceClient lives until the end of this full expression, which covers the
  // whole request.
  return service::GetSignResponse(service::ServiceClient(), audit_, cfg, path);
}

Expected<std::string> SignAction::GetSignResponse(const config::SignVerifyConfig& cfg,
                                                  service::PreparedFile&& file) {
  // The prepared file is moved into service::Sign, leaving the caller's object moved-from.
  return service::Sign(service::ServiceClient(), audit_, cfg, std::move(file));
}

void SignAction::FormatOutput(long long success, long long failure, const report::FailureTable& failures) const {
  // Both commands share one report formatter; only the failure header passed differs.
  report::FormatOutput(success, failure, failures, report::kSignFailureHeader);
}

Expected<std::vector<std::string>> VerifyAction::GetListFile(const std::string& list_path) const {
  return selection::GetListFile(list_path);
}

Expected<datafile::RecordTable> VerifyAction::GetDataFromFile(const std::string& path,
                                                              const std::vector<std::string>& paths) const {
  return datafile::GetDataFromFile(path, paths);
}

Expected<datafile::RecordTable> VerifyAction::GetSignedInfo(datafile::DataFileHandle& file) const {
  return datafile::GetSignedInfo(file);
}

std::vector<std::string> VerifyAction::GetAllSignedFile(datafile::DataFileHandle& file) const {
  return datafile::GetAllSignedFile(file);
}

Status VerifyAction::GetVerifyResponse(const config::SignVerifyConfig& cfg, const std::string& path,
                                       const std::string& signature) {
  return service::GetVerifyResponse(service::ServiceClient(), audit_, cfg, path, signature);
}

void VerifyAction::FormatOutput(long long success, long long failure,
                                const report::FailureTable& failures) const {
  report::FormatOutput(success, failure, failures, report::kVerifyFailureHeader);
}

}  // namespace qm::action
