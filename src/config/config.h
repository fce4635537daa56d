#pragma once
// The configuration record and its loader.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qm::config {

struct SignListConfig {
  std::string ListFilePath;
};

struct VerifyListConfig {
  std::string ListFilePath;
};

// One entry of `signDir` / `verifyDir`: a table from text to text. The
// commands read "directory" and "regexps"; a missing entry reads as "".
using SignDirConfig = std::map<std::string, std::string>;
using VerifyDirConfig = std::map<std::string, std::string>;

// The shape of an audit line: kClassic is the original "<6> RFC3339 host
// signInfo[pid]: ..." line, the others the two standard syslog formats.
enum class SyslogFormatKind { kClassic, kRfc3164, kRfc5424 };
enum class SyslogTransportKind { kUdp, kTcp };

// The value of `key` in a directory entry, or "" when it has none.
std::string EntryValue(const std::map<std::string, std::string>& entry, const std::string& key);

struct SignVerifyConfig {
  std::string SyslogAddress;
  std::string DataFilePath;
  bool EnableTLS = false;
  bool Tls = false;
  std::string IpaAddress;
  std::string IpaAddressTLS;
  std::string AppKey;
  std::string Address;
  long long TimeoutSec = 0;
  std::string CertAlias;
  long long SignWay = 0;
  std::optional<SignListConfig> SignList;
  std::vector<SignDirConfig> SignDir;
  std::optional<VerifyListConfig> VerifyList;
  std::vector<VerifyDirConfig> VerifyDir;
  // Opt-in; absent keys keep the sequential batch of one request at a time.
  long long Concurrency = 0;  // round trips a batch keeps in flight; see EffectiveConcurrency
  long long Retries = 0;      // resends of a request the service refused with 429 or 503
  // Opt-in keys; each one absent keeps the original output and statuses.
  SyslogFormatKind SyslogFormat = SyslogFormatKind::kClassic;   // syslogFormat
  std::optional<int> SyslogFacility;                            // syslogFacility, as its number
  SyslogTransportKind SyslogTransport = SyslogTransportKind::kUdp;  // syslogTransport
  std::string ReportFile;                                       // reportFile
  int FailureExitStatus = 0;                                    // failureExitStatus; 0: off
};

// The most round trips a batch keeps in flight, whatever `concurrency` says:
// beyond this a client only queues requests inside the service.
inline constexpr long long kMaxConcurrency = 64;

// `concurrency` as a batch uses it: values below 1 (also an absent key) count
// as 1, values above kMaxConcurrency as kMaxConcurrency.
int EffectiveConcurrency(const SignVerifyConfig& config);

// `retries` as a batch uses it: negative values count as 0.
long long EffectiveRetries(const SignVerifyConfig& config);

// Loads the configuration file at `path` (relative paths count from the
// working directory). Returns only with a complete record; any failure
// throws qm::Stop with "could not load config form the path: <path>, the
// error is :<cause>".
SignVerifyConfig Load(const std::string& path);

}  // namespace qm::config
