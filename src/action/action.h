#pragma once
// The operation groups every command works through. CommonAction holds the
// run's audit writer as its only state; SignAction and VerifyAction extend
// it, so every operation of a run reaches the same audit writer. The
// operations themselves live in their own modules; these classes tie them
// to the run's audit writer and service client.

#include <string>
#include <vector>

#include "audit/audit_writer.h"
#include "base/error.h"
#include "cli/context.h"
#include "config/config.h"
#include "datafile/data_file.h"
#include "report/report.h"
#include "service/round_trip.h"

namespace qm::action {

class CommonAction {
 public:
  // Loads the configuration named by the context's "config" option; an
  // unloadable file stops the run.
  config::SignVerifyConfig GetSignConfig(const cli::Context& ctx) const;

  // Fills the audit writer from `address`; see audit::AuditWriter::Init.
  Status InitSyslogClient(const std::string& address);

  // Connects the audit writer, logging "syslog连接失败" + the error when that
  // fails; the command goes on either way.
  void ConnectAuditWriter(const config::SignVerifyConfig& cfg);

  void SendSyslog(std::string_view file, std::string_view result, std::string_view reason);

  std::vector<std::string> GetFileList(const std::string& root, const std::vector<std::string>& expressions) const;
  std::string FormatWindowsPath(const std::string& path) const;

  // Merges signature records into the data file; failures stop the run.
  void WriteToFile(const std::string& path, const std::vector<std::string>& records) const;

 protected:
  audit::AuditWriter audit_;
};

class SignAction : public CommonAction {
 public:
  Expected<std::vector<std::string>> GetListFile(const std::string& list_path) const;
  Expected<std::string> GetSignResponse(const config::SignVerifyConfig& cfg, const std::string& path);
  // Signs a file that was already opened and digested.
  Expected<std::string> GetSignResponse(const config::SignVerifyConfig& cfg, service::PreparedFile&& file);
  void FormatOutput(long long success, long long failure, const report::FailureTable& failures) const;
};

class VerifyAction : public CommonAction {
 public:
  Expected<std::vector<std::string>> GetListFile(const std::string& list_path) const;
  Expected<datafile::RecordTable> GetDataFromFile(const std::string& path, const std::vector<std::string>& paths) const;
  Expected<datafile::RecordTable> GetSignedInfo(datafile::DataFileHandle& file) const;
  std::vector<std::string> GetAllSignedFile(datafile::DataFileHandle& file) const;
  // Empty exactly when the file passed; the error's text is the reason.
  Status GetVerifyResponse(const config::SignVerifyConfig& cfg, const std::string& path, const std::string& signature);
  void FormatOutput(long long success, long long failure, const report::FailureTable& failures) const;
};

}  // namespace qm::action
