// Files that cannot be loaded stop the run with one message naming the path
// as given and the cause.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "base/error.h"
#include "config/config.h"
#include "config_test_util.h"
#include "support/test_support.h"

namespace qm::config {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The stop messages checked here start with this text, followed by the path as given.
const std::string kPrefix = "could not load config form the path: ";

// The Stop message of loading `path`, or "" when it loads.
std::string StopMessage(const std::string& path) {
  // Only Stop is caught; any other exception escapes and fails the test.
  try {
    Load(path);
  } catch (const Stop& stop) {
    return stop.what();
  }
  return "";
}

struct ErrorCase {
  // The test name, printed by PrintTo and by the name generator.
  const char* name;
  // Written to bad.yaml as is.
  std::string yaml;
  std::string cause_start;                 // the cause begins with this
  std::vector<std::string> cause_names;  // and names these (field, value)
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class LoadErrors : public ::testing::TestWithParam<ErrorCase> {};

// Writes the document in a temporary directory, changes into it and loads the relative name, so
// the message head must repeat "bad.yaml" exactly as given. The cause is whatever follows the
// head.
TEST_P(LoadErrors, StopsWithCause) {
  const ErrorCase& c = GetParam();
  test::TempDir dir;
  test::WriteFile(dir / "bad.yaml", c.yaml);
  testing::ScopedChdir cd(dir.path());
  const std::string message = StopMessage("bad.yaml");
  const std::string head = kPrefix + "bad.yaml, the error is :";
  // ASSERT stops the test here when the head differs, because the substr below relies on the head
  // being present.
  ASSERT_THAT(message, StartsWith(head)) << c.yaml;
  const std::string cause = message.substr(head.size());
  // An empty cause_start matches any cause, which leaves the listed names to do the checking.
  EXPECT_THAT(cause, StartsWith(c.cause_start));
  for (const std::string& name : c.cause_names) EXPECT_THAT(cause, HasSubstr(name));
}

// Rows fall into three groups: documents that are malformed or not a mapping, values of the wrong
// kind for a field, and opt-in keys with exact texts. "9223372036854775808" is one past the
// largest signed 64-bit integer, and "09" has a leading zero but is not octal. failureExitStatus
// rejects 1, 2, 3, 130, 143, 256 and -1, and the quoted '3' is still read as 3.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadErrors,
    ::testing::Values(
        ErrorCase{"top_level_list", "- signWay: 1\n", "While parsing config: ", {}},
        ErrorCase{"top_level_scalar", "just text\n", "While parsing config: ", {}},
        ErrorCase{"syntax_error", "signWay: [1, 2\n", "While parsing config: ", {}},
        ErrorCase{"int_from_word", "timeoutSec: abc\n", "", {"timeoutSec", "abc"}},
        ErrorCase{"int_from_bad_octal_text", "signWay: \"09\"\n", "", {"signWay", "09"}},
        ErrorCase{"int_text_beyond_range", "signWay: \"9223372036854775808\"\n", "", {"signWay"}},
        ErrorCase{"int_float_beyond_range", "timeoutSec: 1e300\n", "", {"timeoutSec", "1e300"}},
        ErrorCase{"int_from_nan", "timeoutSec: .nan\n", "", {"timeoutSec"}},
        ErrorCase{"int_from_list", "signWay: [2]\n", "", {"signWay", "list"}},
        ErrorCase{"concurrency_from_word", "concurrency: many\n", "", {"concurrency", "many"}},
        ErrorCase{"retries_from_list", "retries: [3]\n", "", {"retries", "list"}},
        ErrorCase{"retries_from_word", "retries: \"three\"\n", "", {"retries", "three"}},
        ErrorCase{"bool_from_word", "tls: maybe\n", "", {"tls", "maybe"}},
        ErrorCase{"bool_from_mapping", "enableTLS: {a: 1}\n", "", {"enableTLS", "mapping"}},
        ErrorCase{"text_from_list", "appKey: [1, 2]\n", "", {"appKey", "list"}},
        ErrorCase{"list_config_from_text", "signList: lists/sign.txt\n", "", {"signList", "lists/sign.txt"}},
        ErrorCase{"list_config_from_list", "verifyList: [a]\n", "", {"verifyList", "list"}},
        ErrorCase{"list_path_from_mapping", "signList:\n  listFilePath: {a: b}\n", "", {"listFilePath"}},
        ErrorCase{"dirs_from_text", "signDir: /srv\n", "", {"signDir", "/srv"}},
        ErrorCase{"dir_entry_scalar", "verifyDir:\n  - /srv\n", "", {"verifyDir", "/srv"}},
        ErrorCase{"dir_value_list", "signDir:\n  - directory: [a, b]\n", "", {"signDir", "directory", "list"}},
        // Opt-in keys: the cause names the key, the accepted values and what was given.
        ErrorCase{"unknown_format", "syslogFormat: rfc5425\n",
                  "'syslogFormat' accepts rfc3164 or rfc5424 (empty: the classic line), got \"rfc5425\"", {}},
        ErrorCase{"unknown_facility", "syslogFacility: mail\n",
                  "'syslogFacility' accepts kern, user, daemon, auth, authpriv, local0, local1, local2, local3, local4, "
                  "local5, local6 or local7, got \"mail\"",
                  {}},
        ErrorCase{"facility_number", "syslogFacility: 16\n", "'syslogFacility' accepts ", {"got \"16\""}},
        ErrorCase{"unknown_transport", "syslogTransport: tls\n", "'syslogTransport' accepts udp or tcp, got \"tls\"", {}},
        ErrorCase{"transport_list", "syslogTransport: [udp]\n", "", {"syslogTransport", "list"}},
        ErrorCase{"report_file_mapping", "reportFile: {a: b}\n", "", {"reportFile", "mapping"}},
        ErrorCase{"audit_spool_list", "auditSpool: [a, b]\n", "", {"auditSpool", "list"}},
        ErrorCase{"metrics_file_list", "metricsFile: [a.prom]\n", "", {"metricsFile", "list"}},
        ErrorCase{"unknown_progress", "progress: sometimes\n",
                  "'progress' accepts always, auto or never (empty: always), got \"sometimes\"", {}},
        ErrorCase{"progress_mapping", "progress: {a: b}\n", "", {"progress", "mapping"}},
        ErrorCase{"exit_status_word", "failureExitStatus: some\n", "", {"failureExitStatus", "some"}},
        ErrorCase{"exit_status_one", "failureExitStatus: 1\n",
                  "'failureExitStatus' accepts 0 (off) or a status from 4 to 255 other than 130 and 143, got 1", {}},
        ErrorCase{"exit_status_two", "failureExitStatus: 2\n", "'failureExitStatus' accepts ", {"got 2"}},
        ErrorCase{"exit_status_three", "failureExitStatus: '3'\n", "'failureExitStatus' accepts ", {"got 3"}},
        ErrorCase{"exit_status_interrupt", "failureExitStatus: 130\n", "'failureExitStatus' accepts ", {"got 130"}},
        ErrorCase{"exit_status_terminate", "failureExitStatus: 143\n", "'failureExitStatus' accepts ", {"got 143"}},
        ErrorCase{"exit_status_truncated_by_system", "failureExitStatus: 256\n", "'failureExitStatus' accepts ", {"got 256"}},
        ErrorCase{"exit_status_negative", "failureExitStatus: -1\n", "'failureExitStatus' accepts ", {"got -1"}},
        ErrorCase{"seal_number", "sealDataFile: 1\n", "'sealDataFile' accepts true or false, got \"1\"", {}},
        ErrorCase{"seal_quoted", "sealDataFile: 'true'\n", "'sealDataFile' accepts true or false", {}},
        ErrorCase{"prune_word", "pruneMissing: keep\n", "'pruneMissing' accepts true or false, got \"keep\"", {}},
        ErrorCase{"prune_list", "pruneMissing: [a]\n", "", {"pruneMissing", "list"}},
        ErrorCase{"unknown_skip_mode", "skipUnchanged: hash\n",
                  "'skipUnchanged' accepts digest, stat or recorded (empty: every file signed), got \"hash\"", {}},
        ErrorCase{"skip_mode_list", "skipUnchanged: [stat]\n", "", {"skipUnchanged", "list"}}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// Members are built in order: dir_ first, then cd_ changes into it, then cwd_ reads the new
// working directory. Destruction runs in reverse, so the directory is restored before the
// temporary folder goes away.
class LoadFiles : public ::testing::Test {
 protected:
  test::TempDir dir_;
  testing::ScopedChdir cd_{dir_.path()};
  // The working directory as the system reports it, which is what relative
  // paths are resolved against.
  std::string cwd_ = std::filesystem::current_path().string();
};

// The message head keeps the path as given, while the cause names it absolutely, joined to cwd_.
TEST_F(LoadFiles, MissingDefaultPathNamesItAsGiven) {
  EXPECT_EQ(StopMessage("configs/config.yaml"),
            kPrefix + "configs/config.yaml, the error is :open " + cwd_ + "/configs/config.yaml: No such file or directory");
}

// The cause path is normalized lexically: "./a/../b//missing.yaml" becomes cwd_ +
// "/b/missing.yaml", even though folder a does not exist.
TEST_F(LoadFiles, CausePathIsCleaned) {
  EXPECT_EQ(StopMessage("./a/../b//missing.yaml"),
            kPrefix + "./a/../b//missing.yaml, the error is :open " + cwd_ + "/b/missing.yaml: No such file or directory");
}

// An absolute path appears unchanged in both the head and the cause.
TEST_F(LoadFiles, AbsolutePathKeptInMessage) {
  const std::string path = cwd_ + "/none.yaml";
  EXPECT_EQ(StopMessage(path), kPrefix + path + ", the error is :open " + path + ": No such file or directory");
}

// A directory is reported with read instead of open. The trailing slash is dropped from the cause,
// and an empty path resolves to the working directory itself.
TEST_F(LoadFiles, DirectoryGivesReadError) {
  std::filesystem::create_directory("configs");
  EXPECT_EQ(StopMessage("configs/"), kPrefix + "configs/, the error is :read " + cwd_ + "/configs: Is a directory");
  EXPECT_EQ(StopMessage(""), kPrefix + ", the error is :read " + cwd_ + ": Is a directory");
}

}  // namespace
}  // namespace qm::config
