/*
 * LoadValues compares Dump of the loaded record with Dump of the expected one, so a mismatch
 * prints every field side by side. The error and path tests use ScopedChdir so that relative
 * config paths resolve inside a temporary directory, and the previous directory comes back when
 * the scope ends.
 */
#pragma once
// Helpers shared by the configuration tests: a readable dump of a record so
// that a mismatch shows every field, and a scoped change of the working
// directory for the relative-path cases.

#include <filesystem>
#include <sstream>
#include <string>

#include "config/config.h"

namespace qm::config::testing {

// Each entry is braced with both fields, so an empty list prints "[]" and an entry with empty
// fields still appears.
inline std::string DumpEntries(const std::vector<DirEntry>& list) {
  std::string out = "[";
  for (const auto& entry : list) out += "{directory:" + entry.directory + ";regexps:" + entry.regexps + ";}";
  return out + "]";
}

// Enums print as integers and absent optionals print "none". An absent list config therefore
// differs from one present with an empty path, which prints "{}".
inline std::string Dump(const SignVerifyConfig& c) {
  std::ostringstream o;
  o << "syslogAddress=" << c.SyslogAddress << "\ndataFilePath=" << c.DataFilePath << "\nenableTLS=" << c.EnableTLS
    << "\ntls=" << c.Tls << "\nipaAddress=" << c.IpaAddress << "\nipaAddressTLS=" << c.IpaAddressTLS
    << "\nappKey=" << c.AppKey << "\naddress=" << c.Address << "\ntimeoutSec=" << c.TimeoutSec
    << "\ncertAlias=" << c.CertAlias << "\nsignWay=" << static_cast<int>(c.SignWay)
    << "\nsignList=" << (c.SignList ? "{" + c.SignList->ListFilePath + "}" : "none")
    << "\nsignDir=" << DumpEntries(c.SignDir)
    << "\nverifyList=" << (c.VerifyList ? "{" + c.VerifyList->ListFilePath + "}" : "none")
    << "\nverifyDir=" << DumpEntries(c.VerifyDir) << "\nconcurrency=" << c.Concurrency << "\nretries=" << c.Retries
    << "\nsyslogFormat=" << static_cast<int>(c.SyslogFormat)
    << "\nsyslogFacility=" << (c.SyslogFacility ? std::to_string(*c.SyslogFacility) : "none")
    << "\nsyslogTransport=" << static_cast<int>(c.SyslogTransport) << "\nreportFile=" << c.ReportFile
    << "\nfailureExitStatus=" << c.FailureExitStatus << "\nsealDataFile=" << c.SealDataFile
    << "\npruneMissing=" << c.PruneMissing << "\nmetricsFile=" << c.MetricsFile
    << "\nprogress=" << static_cast<int>(c.Progress) << "\nskipUnchanged=" << static_cast<int>(c.SkipUnchanged)
    << "\n";
  o << "auditSpool=" << c.AuditSpool << "\n";
  return o.str();
}

// Changes the working directory for one scope.
class ScopedChdir {
 public:
  // saved_ is taken before the change; if current_path(dir) throws, the constructor fails and no
  // restore is attempted.
  explicit ScopedChdir(const std::string& dir) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedChdir() { std::filesystem::current_path(saved_); }
  // Copies are forbidden so that exactly one object restores the directory.
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::filesystem::path saved_;
};

}  // namespace qm::config::testing
