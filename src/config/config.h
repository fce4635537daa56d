#pragma once
// The configuration record and its loader.

#include <optional>
#include <string>
#include <vector>

namespace qm::config {

// `signList` / `verifyList`.
struct ListConfig {
  std::string ListFilePath;
};

// One entry of `signDir` / `verifyDir`: its "directory" and "regexps"
// values, "" when missing. Other keys are checked for being texts, then
// ignored.
struct DirEntry {
  std::string directory;
  std::string regexps;
  bool operator==(const DirEntry&) const = default;
};

// The signing mode, decoded from the configured number: 1 the cipher
// service over http, 2 over https with an application key, 3 the signature
// server. Any other number is kUnknown: its requests have no address, and
// its replies are read as the cipher service's.
enum class SignMode { kUnknown, kCipherHttp, kCipherHttps, kServer };

// The shape of an audit line: kClassic is the original "<6> RFC3339 host
// signInfo[pid]: ..." line, the others the two standard syslog formats.
enum class SyslogFormatKind { kClassic, kRfc3164, kRfc5424 };
enum class SyslogTransportKind { kUdp, kTcp };
// When batches draw their progress bar: always (the original behaviour),
// only when standard output reaches a person (auto), or never.
enum class ProgressMode { kAlways, kAuto, kNever };

SignMode DecodeSignMode(long long number);

// `skipUnchanged`: which files with a record a signing command passes over.
// kDigest: those whose content digests as when signed; kStat: those whose
// size, modification time and identity are as when signed (nothing read);
// kRecorded: every file with a record (signOne still signs what it is given).
enum class SkipMode { kOff, kDigest, kStat, kRecorded };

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
  SignMode SignWay = SignMode::kUnknown;
  std::optional<ListConfig> SignList;
  std::vector<DirEntry> SignDir;
  std::optional<ListConfig> VerifyList;
  std::vector<DirEntry> VerifyDir;
  // Opt-in; absent keys keep the sequential batch of one request at a time.
  long long Concurrency = 0;  // round trips a batch keeps in flight; see EffectiveConcurrency
  long long Retries = 0;      // resends of a request the service refused with 429 or 503
  // Opt-in keys; each one absent keeps the original output and statuses.
  SyslogFormatKind SyslogFormat = SyslogFormatKind::kClassic;   // syslogFormat
  std::optional<int> SyslogFacility;                            // syslogFacility, as its number
  SyslogTransportKind SyslogTransport = SyslogTransportKind::kUdp;  // syslogTransport
  std::string ReportFile;                                       // reportFile
  int FailureExitStatus = 0;                                    // failureExitStatus; 0: off
  std::string AuditSpool;                                       // auditSpool; "": messages not kept
  bool SealDataFile = false;                                    // sealDataFile
  bool PruneMissing = true;                                     // pruneMissing
  std::string MetricsFile;                                      // metricsFile
  ProgressMode Progress = ProgressMode::kAlways;                // progress
  SkipMode SkipUnchanged = SkipMode::kOff;                      // skipUnchanged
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
