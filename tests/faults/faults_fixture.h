#pragma once
// The end-to-end fixture for fault tests: a signing batch over a small tree,
// a data file that already holds a record, and the checks that a fault left
// that file either as it was or completely updated.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/e2e_fixture.h"

namespace qm::faults {

// The record the data file holds before every batch of these tests.
inline constexpr const char* kOldRecord = "2026.01.01 00:00:00\t/srv/kept.zip\tT0xEU0lH\t\n";

class Faults : public e2e::E2E {
 protected:
  // Files tree/f0.txt ... tree/f<n-1>.txt; their paths in walk order.
  std::vector<std::string> Tree(int n);

  // Writes the configuration for signing mode 1 against `address`, with
  // `timeout_sec` and the audit messages going to `syslog_address`, the
  // data file at `data_file` (default: DataFile()).
  void WriteConfigFor(const std::string& address, int timeout_sec, const std::string& syslog_address,
                      const std::string& data_file = "");

  // The audit messages received (their JSON), waiting for `count`.
  std::vector<nlohmann::json> AuditJson(std::size_t count);

  // Expects the batch run `r` to have ended normally with `succeeded` signed
  // and `failed` refused, each failure shown in the report and sent as the
  // audit message "签名失败" with the reason `reason` (or a reason that
  // starts with it, when `prefix`).
  void ExpectBatch(const test::RunResult& r, const std::vector<std::string>& succeeded,
                   const std::vector<std::string>& failed, const std::string& reason, bool prefix = false);

  // Expects `data_file` to be kOldRecord followed by exactly one well-formed
  // record for each of `signed_paths` (in any order) and nothing else.
  void ExpectOldRecordAnd(const std::vector<std::string>& signed_paths, const std::string& data_file = "");
};

// True when `record` (the fields of one line) is well formed: a timestamp, a
// non-empty path and signature, and the empty last field.
bool WellFormed(const std::vector<std::string>& record);

}  // namespace qm::faults
