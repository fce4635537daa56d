// Documents that load, and the record each one gives.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "config/config.h"
#include "config_test_util.h"
#include "support/test_support.h"

namespace qm::config {
namespace {

using testing::Dump;
using Dirs = std::vector<DirEntry>;

using Rec = SignVerifyConfig;

struct ValueCase {
  // The test name, used by PrintTo and the name generator.
  const char* name;
  // Written to config.yaml as is.
  std::string yaml;
  void (*want)(Rec&);  // sets the fields the document fills; the rest stay empty
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

// Scalars convert across kinds. A plain boolean becomes "1" or "0" in a text field, and a plain
// number in a text field is printed in decimal: 0x1e as "30", 0755 as "493", 1e21 without an
// exponent, -.inf as "-Inf". Quoted and !!str scalars stay as written, and a block scalar keeps
// its newline.
class LoadValues : public ::testing::TestWithParam<ValueCase> {};

// Comparing Dump strings makes a mismatch show every field of both records, not just the first
// difference.
TEST_P(LoadValues, GivesRecord) {
  const ValueCase& c = GetParam();
  test::TempDir dir;
  // The document is loaded through an absolute path, so no change of working directory is needed.
  test::WriteFile(dir / "config.yaml", c.yaml);
  Rec want;
  // The expected record starts at its defaults, and the case's function sets only what the
  // document fills.
  c.want(want);
  EXPECT_EQ(Dump(Load(dir / "config.yaml")), Dump(want)) << c.yaml;
}

// Fills every base key. "tls: false" matches the default, so the want function leaves Tls alone.
// The regexps value is a plain scalar, so its backslashes survive and appear doubled in the C++
// literal; /srv/b has no regexps and gets "".
const char kFull[] = R"(syslogAddress: 127.0.0.1:514
dataFilePath: data/sign.dat
enableTLS: true
tls: false
ipaAddress: 10.0.0.1:8080
ipaAddressTLS: 10.0.0.2:8443
appKey: "k-1"
address: verify.example:9000
timeoutSec: 15
certAlias: alias one
signWay: 3
signList:
  listFilePath: lists/sign.txt
signDir:
  - directory: /srv/a
    regexps: \.exe$;\.dll$
  - directory: /srv/b
verifyList:
  listFilePath: lists/verify.txt
verifyDir:
  - directory: /srv/c
    regexps: .*
)";

// Integer texts accept 0x, 0o, 0b and leading-zero octal with an optional sign: "0x1e" is 30,
// "0o17" and "017" are 15, "0b101" is 5 and "+0X1F" is 31. Empty text and null give 0, floats are
// cut toward zero (2.9 to 2, -2.9 to -2), yes gives 1 and 1_000 gives 1000. For booleans, a
// nonzero number such as 7 is true, while 0.0 and empty text are false.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadValues,
    ::testing::Values(
        ValueCase{"empty_file", "", [](Rec&) {}},
        ValueCase{"only_a_comment", "# nothing configured yet\n", [](Rec&) {}},
        ValueCase{"null_document", "~\n", [](Rec&) {}},
        ValueCase{"every_field",
                  kFull,
                  [](Rec& r) {
                    r.SyslogAddress = "127.0.0.1:514";
                    r.DataFilePath = "data/sign.dat";
                    r.EnableTLS = true;
                    r.IpaAddress = "10.0.0.1:8080";
                    r.IpaAddressTLS = "10.0.0.2:8443";
                    r.AppKey = "k-1";
                    r.Address = "verify.example:9000";
                    r.TimeoutSec = 15;
                    r.CertAlias = "alias one";
                    // signWay 3 selects the server mode.
                    r.SignWay = SignMode::kServer;
                    r.SignList = ListConfig{"lists/sign.txt"};
                    // The second entry has no regexps key and gets an empty pattern.
                    r.SignDir = Dirs{{"/srv/a", "\\.exe$;\\.dll$"}, {"/srv/b", ""}};
                    r.VerifyList = ListConfig{"lists/verify.txt"};
                    r.VerifyDir = Dirs{{"/srv/c", ".*"}};
                  }},
        // Keys match without regard to case; numbers and texts both convert.
        ValueCase{"signway_camel_number", "SignWay: 2\n", [](Rec& r) { r.SignWay = SignMode::kCipherHttps; }},
        ValueCase{"signway_upper_text", "SIGNWAY: \"2\"\n", [](Rec& r) { r.SignWay = SignMode::kCipherHttps; }},
        ValueCase{"signway_lower_single_quoted", "signway: '2'\n", [](Rec& r) { r.SignWay = SignMode::kCipherHttps; }},
        ValueCase{"last_spelling_counts", "signWay: 1\nSIGNWAY: 3\n", [](Rec& r) { r.SignWay = SignMode::kServer; }},
        // Integer fields.
        ValueCase{"int_hex_text", "timeoutSec: \"0x1e\"\n", [](Rec& r) { r.TimeoutSec = 30; }},
        ValueCase{"int_octal_o_text", "timeoutSec: \"0o17\"\n", [](Rec& r) { r.TimeoutSec = 15; }},
        ValueCase{"int_leading_zero_octal_text", "timeoutSec: \"017\"\n", [](Rec& r) { r.TimeoutSec = 15; }},
        ValueCase{"int_binary_text", "timeoutSec: \"0b101\"\n", [](Rec& r) { r.TimeoutSec = 5; }},
        ValueCase{"int_signed_text", "timeoutSec: \"-12\"\n", [](Rec& r) { r.TimeoutSec = -12; }},
        ValueCase{"int_plus_hex_text", "timeoutSec: \"+0X1F\"\n", [](Rec& r) { r.TimeoutSec = 31; }},
        ValueCase{"int_empty_text", "timeoutSec: \"\"\n", [](Rec& r) { r.TimeoutSec = 0; }},
        ValueCase{"int_null", "timeoutSec: ~\n", [](Rec& r) { r.TimeoutSec = 0; }},
        ValueCase{"int_float_cut", "timeoutSec: 2.9\n", [](Rec& r) { r.TimeoutSec = 2; }},
        ValueCase{"int_negative_float_cut_toward_zero", "timeoutSec: -2.9\n", [](Rec& r) { r.TimeoutSec = -2; }},
        ValueCase{"int_from_bool", "timeoutSec: yes\n", [](Rec& r) { r.TimeoutSec = 1; }},
        ValueCase{"int_plain_hex", "timeoutSec: 0x1F\n", [](Rec& r) { r.TimeoutSec = 31; }},
        ValueCase{"int_plain_underscores", "timeoutSec: 1_000\n", [](Rec& r) { r.TimeoutSec = 1000; }},
        ValueCase{"int_min", "timeoutSec: -9223372036854775808\n", [](Rec& r) { r.TimeoutSec = INT64_MIN; }},
        // Boolean fields.
        ValueCase{"bool_plain_yes", "tls: yes\n", [](Rec& r) { r.Tls = true; }},
        ValueCase{"bool_quoted_true", "tls: \"true\"\n", [](Rec& r) { r.Tls = true; }},
        ValueCase{"bool_plain_Y", "tls: Y\n", [](Rec& r) { r.Tls = true; }},
        ValueCase{"bool_plain_ON", "tls: ON\n", [](Rec& r) { r.Tls = true; }},
        ValueCase{"bool_quoted_T", "tls: 'T'\n", [](Rec& r) { r.Tls = true; }},
        ValueCase{"bool_quoted_1", "tls: '1'\n", [](Rec& r) { r.Tls = true; }},
        ValueCase{"bool_number", "tls: 7\n", [](Rec& r) { r.Tls = true; }},
        ValueCase{"bool_float_zero", "tls: 0.0\n", [](Rec& r) { r.Tls = false; }},
        ValueCase{"bool_plain_off", "TLS: off\n", [](Rec& r) { r.Tls = false; }},
        ValueCase{"bool_empty_text", "tls: ''\n", [](Rec& r) { r.Tls = false; }},
        ValueCase{"enable_tls_kept_alone", "enableTLS: on\n", [](Rec& r) { r.EnableTLS = true; }},
        // Text fields.
        ValueCase{"text_from_int", "appKey: 12345\n", [](Rec& r) { r.AppKey = "12345"; }},
        ValueCase{"text_from_bool", "appKey: true\n", [](Rec& r) { r.AppKey = "1"; }},
        ValueCase{"text_from_bool_no", "appKey: no\n", [](Rec& r) { r.AppKey = "0"; }},
        ValueCase{"text_quoted_yes_stays", "appKey: \"yes\"\n", [](Rec& r) { r.AppKey = "yes"; }},
        ValueCase{"text_quoted_null_stays", "appKey: 'null'\n", [](Rec& r) { r.AppKey = "null"; }},
        ValueCase{"text_from_float", "appKey: 1.5\n", [](Rec& r) { r.AppKey = "1.5"; }},
        ValueCase{"text_from_float_no_exponent", "appKey: 1e21\n", [](Rec& r) { r.AppKey = "1000000000000000000000"; }},
        ValueCase{"text_from_small_float", "appKey: 0.000001\n", [](Rec& r) { r.AppKey = "0.000001"; }},
        ValueCase{"text_from_plain_hex", "appKey: 0x1e\n", [](Rec& r) { r.AppKey = "30"; }},
        ValueCase{"text_from_plain_leading_zero", "appKey: 0755\n", [](Rec& r) { r.AppKey = "493"; }},
        ValueCase{"text_from_beyond_int64", "appKey: 18446744073709551615\n", [](Rec& r) { r.AppKey = "18446744073709551615"; }},
        ValueCase{"text_from_infinity", "appKey: -.inf\n", [](Rec& r) { r.AppKey = "-Inf"; }},
        ValueCase{"text_block_scalar", "appKey: |\n  123\n", [](Rec& r) { r.AppKey = "123\n"; }},
        ValueCase{"text_explicit_str_tag", "appKey: !!str 0x1e\n", [](Rec& r) { r.AppKey = "0x1e"; }},
        ValueCase{"text_null", "appKey:\n", [](Rec& r) { r.AppKey = ""; }},
        // The opt-in batch keys: integers like any other, kept as written.
        ValueCase{"parallel_keys_absent", "signWay: 1\n", [](Rec& r) { r.SignWay = SignMode::kCipherHttp; }},
        ValueCase{"parallel_keys_zero", "concurrency: 0\nretries: 0\n", [](Rec&) {}},
        ValueCase{"parallel_keys_one", "concurrency: 1\nretries: 1\n", [](Rec& r) { r.Concurrency = r.Retries = 1; }},
        ValueCase{"parallel_keys_negative", "Concurrency: -3\nRETRIES: -1\n",
                  [](Rec& r) { r.Concurrency = -3; r.Retries = -1; }},
        ValueCase{"parallel_keys_texts_and_floats", "concurrency: \"0x10\"\nretries: 2.7\n",
                  [](Rec& r) { r.Concurrency = 16; r.Retries = 2; }},
        ValueCase{"parallel_keys_null", "concurrency:\nretries: ~\n", [](Rec&) {}},
                ValueCase{"unknown_keys_ignored", "sigWay: 2\nextra: [1, {a: b}]\nsignWay: 1\n", [](Rec& r) { r.SignWay = SignMode::kCipherHttp; }},
        // signList / verifyList: a sub-record only for a mapping with keys.
        ValueCase{"list_empty_mapping", "signList: {}\nverifyList: {}\n", [](Rec&) {}},
        ValueCase{"list_null", "signList:\nverifyList: ~\n", [](Rec&) {}},
        ValueCase{"list_empty_path", "signList:\n  listFilePath: \"\"\n", [](Rec& r) { r.SignList = ListConfig{""}; }},
        ValueCase{"list_key_any_case", "VerifyList:\n  LISTFILEPATH: v.txt\n", [](Rec& r) { r.VerifyList = ListConfig{"v.txt"}; }},
        ValueCase{"list_only_unknown_key", "signList:\n  other: 1\n", [](Rec& r) { r.SignList = ListConfig{""}; }},
        // signDir / verifyDir.
        ValueCase{"dir_entry_keys_as_written",
                  "signDir:\n  - Directory: /srv\n    regexps: x\n",
                  [](Rec& r) { r.SignDir = Dirs{{"", "x"}}; }},
        ValueCase{"dir_single_mapping_lower_cased",
                  "signDir:\n  Directory: /srv\n  REGEXPS: a;b\n",
                  [](Rec& r) { r.SignDir = Dirs{{"/srv", "a;b"}}; }},
        ValueCase{"dir_empty_mapping", "signDir: {}\nverifyDir: {}\n", [](Rec&) {}},
        ValueCase{"dir_empty_list", "verifyDir: []\n", [](Rec&) {}},
        ValueCase{"dir_values_converted",
                  "verifyDir:\n  - directory: 12\n    regexps: off\n    depth: 1.25\n    note:\n",
                  [](Rec& r) { r.VerifyDir = Dirs{{"12", "0"}}; }},
        ValueCase{"dir_null_entry_is_empty", "signDir:\n  - ~\n  - directory: d\n",
                  [](Rec& r) { r.SignDir = Dirs{{}, {"d", ""}}; }},
        // Opt-in keys: names in any case; empty or null is the same as absent.
        ValueCase{"audit_and_report_keys",
                  "syslogFormat: rfc5424\nsyslogFacility: local3\nsyslogTransport: tcp\n"
                  "reportFile: logs/runs.ndjson\nfailureExitStatus: 4\n",
                  [](Rec& r) {
                    // Facility names map to numbers: local3 gives 19, beside kern 0, daemon 3,
                    // authpriv 10 and local7 23.
                    r.SyslogFormat = SyslogFormatKind::kRfc5424;
                    r.SyslogFacility = 19;
                    r.SyslogTransport = SyslogTransportKind::kTcp;
                    r.ReportFile = "logs/runs.ndjson";
                    r.FailureExitStatus = 4;
                  }},
        ValueCase{"audit_names_any_case", "SYSLOGFORMAT: RFC3164\nsyslogfacility: Kern\nSyslogTransport: UDP\n",
                  [](Rec& r) {
                    // Names match in any case. UDP is the default transport, so it leaves the
                    // record unchanged.
                    r.SyslogFormat = SyslogFormatKind::kRfc3164;
                    r.SyslogFacility = 0;
                  }},
        ValueCase{"facility_codes", "syslogFacility: authpriv\n", [](Rec& r) { r.SyslogFacility = 10; }},
        ValueCase{"facility_local7", "syslogFacility: local7\n", [](Rec& r) { r.SyslogFacility = 23; }},
        ValueCase{"facility_alone_keeps_classic_line", "syslogFacility: daemon\n", [](Rec& r) { r.SyslogFacility = 3; }},
        ValueCase{"audit_keys_empty_or_null", "syslogFormat: \"\"\nsyslogFacility:\nsyslogTransport: ~\nreportFile: ''\n",
                  [](Rec&) {}},
        ValueCase{"audit_spool", "AUDITSPOOL: /var/lib/quillmark/audit.spool\n",
                  [](Rec& r) { r.AuditSpool = "/var/lib/quillmark/audit.spool"; }},
        ValueCase{"audit_spool_empty_is_absent", "auditSpool: ~\n", [](Rec&) {}},
        ValueCase{"exit_status_bounds", "failureExitStatus: \"255\"\n", [](Rec& r) { r.FailureExitStatus = 255; }},
        ValueCase{"exit_status_zero_is_off", "failureExitStatus: 0\n", [](Rec&) {}},
        ValueCase{"exit_status_hex_text", "failureExitStatus: \"0x10\"\n", [](Rec& r) { r.FailureExitStatus = 16; }},
        ValueCase{"data_file_switches_on", "sealDataFile: true\npruneMissing: no\n",
                  [](Rec& r) {
                    // "no" sets PruneMissing to false explicitly. The row with "off" and "On"
                    // leaves the record at its defaults, which shows that SealDataFile defaults to
                    // false and PruneMissing to true.
                    r.SealDataFile = true;
                    r.PruneMissing = false;
                  }},
        ValueCase{"data_file_switches_null_keep_defaults", "sealDataFile:\npruneMissing: ~\n", [](Rec&) {}},
        ValueCase{"data_file_switches_written_out", "SEALDATAFILE: off\npruneMissing: On\n", [](Rec&) {}},
        ValueCase{"metrics_and_progress", "metricsFile: /var/lib/node/quillmark.prom\nprogress: auto\n",
                  [](Rec& r) {
                    // "auto" selects the auto progress mode; "always", empty text and null keep
                    // the default.
                    r.MetricsFile = "/var/lib/node/quillmark.prom";
                    r.Progress = ProgressMode::kAuto;
                  }},
        ValueCase{"progress_any_case", "Progress: NEVER\n", [](Rec& r) { r.Progress = ProgressMode::kNever; }},
        ValueCase{"progress_always", "progress: always\n", [](Rec&) {}},
        ValueCase{"metrics_and_progress_empty_or_null", "metricsFile: ''\nprogress: ~\n", [](Rec&) {}},
        ValueCase{"skip_digest", "skipUnchanged: digest\n", [](Rec& r) { r.SkipUnchanged = SkipMode::kDigest; }},
        ValueCase{"skip_stat_any_case", "SkipUnchanged: STAT\n", [](Rec& r) { r.SkipUnchanged = SkipMode::kStat; }},
        ValueCase{"skip_recorded", "skipUnchanged: Recorded\n", [](Rec& r) { r.SkipUnchanged = SkipMode::kRecorded; }},
        ValueCase{"skip_empty_or_null_is_off", "skipUnchanged: ''\n", [](Rec&) {}}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });



// The two configured values, followed by what EffectiveConcurrency and EffectiveRetries should
// return for them.
struct EffectiveCase {
  long long concurrency, retries;
  int want_concurrency;
  long long want_retries;
};

// Concurrency of zero or less becomes 1, and anything above kMaxConcurrency, up to INT64_MAX,
// becomes the 64 that kMaxConcurrency itself yields. Retries below zero become 0, while larger
// counts such as 100 are kept.
TEST(EffectiveParallelKeys, ClampedToWhatABatchCanUse) {
  const EffectiveCase cases[] = {
      {0, 0, 1, 0},     // absent keys: one request at a time, no retries
      {1, 1, 1, 1},     {-5, -2, 1, 0},  {8, 3, 8, 3},
      {kMaxConcurrency, 100, 64, 100},  {kMaxConcurrency + 1, 0, 64, 0},  {INT64_MAX, 0, 64, 0},
      {INT64_MIN, INT64_MIN, 1, 0},
  };
  for (const EffectiveCase& c : cases) {
    // A fresh record per case, so only these two fields differ from the defaults.
    Rec config;
    config.Concurrency = c.concurrency;
    config.Retries = c.retries;
    // The streamed input names the failing row.
    EXPECT_EQ(EffectiveConcurrency(config), c.want_concurrency) << c.concurrency;
    EXPECT_EQ(EffectiveRetries(config), c.want_retries) << c.retries;
  }
}

// The default path is relative and counts from the working directory.
TEST(LoadPath, RelativeToWorkingDirectory) {
  // The two configs hold different signWay values, so each load shows which file it read.
  test::TempDir dir;
  test::WriteFile(dir / "configs/config.yaml", "signWay: 2\n");
  test::WriteFile(dir / "other/config.yaml", "signWay: 3\n");
  testing::ScopedChdir cd(dir / "other");
  // "config.yaml" resolves inside other and gives signWay 3, the server mode.
  EXPECT_EQ(Load("config.yaml").SignWay, SignMode::kServer);
  // "../configs/./config.yaml" climbs to the sibling folder and reads signWay 2.
  EXPECT_EQ(Load("../configs/./config.yaml").SignWay, SignMode::kCipherHttps);
  EXPECT_EQ(Load(dir / "configs/config.yaml").SignWay, SignMode::kCipherHttps);
}

}  // namespace
}  // namespace qm::config
