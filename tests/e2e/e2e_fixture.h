#pragma once
// End-to-end fixture: the built program, run in a temporary folder against a
// development signing service and a UDP receiver standing in for syslog.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/devservice.h"
#include "support/test_support.h"
#include "support/udp_receiver.h"

namespace qm::e2e {

// What a person sees: for every line only the part after its last carriage
// return (the progress bar redraws its line in place), log times replaced by
// T and elapsed times by D. Under Wine the doubled backslashes of the paths in
// log lines show single, as the path is given (test::ForProgram).
std::string Screen(const std::string& out);

// Configuration text as written for the program: under Wine the backslashes
// of the paths in double-quoted scalars escaped, so that YAML reads them as
// written (a case writes "\"" + Path(x) + "\"" for either program).
std::string ForYaml(const std::string& yaml);

// The lines of the data file, each split at TAB.
std::vector<std::vector<std::string>> Records(const std::string& data_file);

// The Base64 text of the SM3 digest of `content`, from OpenSSL's SM3: what a
// request for a file of that content carries.
std::string Sm3Base64(const std::string& content);

// The progress bar's full cells, between its two ends.
std::string FullBar();

class E2E : public ::testing::Test {
 protected:
  E2E();

  // Writes configs/config.yaml: the service settings for `sign_way` followed
  // by `extra` YAML lines.
  void WriteConfig(int sign_way = 1, const std::string& extra = "");

  // Runs quillmark with `args` in the test folder, without the caller's
  // proxy variables (test::NoProxies) unless `env` sets them.
  test::RunResult Quill(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env = {},
                        bool terminal = false);

  // Starts quillmark with `args` in the test folder, as Quill does, without
  // waiting for it; its standard output and error go to the files
  // `name`.out and `name`.err there (standard output to `out_fd` instead
  // when that is given). Returns the process id.
  int Start(const std::vector<std::string>& args, const std::string& name = "run", int out_fd = -1);
  // Waits for the run `pid`; returns the status waitpid gives.
  static int Wait(int pid);
  // The same, for at most `limit`: a run still going then fails the test,
  // is killed, and gives nothing.
  static std::optional<int> WaitAtMost(int pid, std::chrono::seconds limit);
  // Sends `sig` to the signing run `pid` and waits for it. The run must end
  // with status 128 + `sig` and "panic: 签名已中断，已记录N个签名" on its standard
  // error, and the data file must hold exactly N records, which are returned
  // (none when the run did not end that way; the failure is reported).
  // With `limit`, a run still going that long after the signal fails the
  // test and is killed.
  std::vector<std::vector<std::string>> InterruptAndReadRecords(
      int pid, int sig, std::optional<std::chrono::seconds> limit = std::nullopt);
  // The second half of InterruptAndReadRecords, from the run's wait status.
  std::vector<std::vector<std::string>> CheckInterrupted(int wstatus, int sig);

  // A file below the test folder, created with `content`. This and the
  // paths below are as the program is given them and prints them
  // (test::ForProgram: Z:\... under Wine); test::ReadFile and WriteFile take
  // them as they are, std::filesystem takes test::Local(path).
  std::string File(const std::string& name, const std::string& content);

  std::string DataFile() const { return Path("data.txt"); }
  std::string Path(const std::string& name) const { return test::ForProgram(dir_ / name); }

  // The audit messages (JSON part) received, waiting for `count` of them.
  std::vector<std::string> Audit(std::size_t count);

  test::TempDir dir_;
  test::DevService service_;
  test::UdpReceiver syslog_;
  bool with_syslog_ = true;
  int timeout_sec_ = 20;  // the timeoutSec WriteConfig writes
};

}  // namespace qm::e2e
