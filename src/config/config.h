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

SignMode DecodeSignMode(long long number);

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
};

// Loads the configuration file at `path` (relative paths count from the
// working directory). Returns only with a complete record; any failure
// throws qm::Stop with "could not load config form the path: <path>, the
// error is :<cause>".
SignVerifyConfig Load(const std::string& path);

}  // namespace qm::config
