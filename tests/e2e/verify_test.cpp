// The verification commands end to end, over each signing mode.
#include <filesystem>
#include <optional>
#include <regex>
#include <utility>

#include "e2e/e2e_fixture.h"

namespace qm::e2e {
namespace {

// Fixture for the verification tests: it adds SignAll, which signs a set of files in one run so
// that each test starts from known records.
class Verify : public E2E {
 protected:
  // Signs `files` (paths below the test folder) with signList.
  void SignAll(const std::vector<std::string>& files) {
    // Builds a list with one path per line, each line ending in a newline, which is the form
    // signList reads from the file given by --path.
    std::string list;
    for (const auto& f : files) list += f + "\n";
    const auto r = Quill({"signList", "--path", File("sign-list.txt", list)});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Requires exactly one record per listed path, so the data file must start without records and
    // `files` must name each path once.
    ASSERT_EQ(Records(DataFile()).size(), files.size());
  }
};

// One file is signed and verified, then its content is changed under the same path, so the stored
// signature no longer matches and the second verification must end with exit status 1.
TEST_F(Verify, SignedFilePassesAndChangedFileFails) {
  const auto file = File("a.txt", "alpha");
  ASSERT_EQ(Quill({"signOne", "-p", file}).status, 0);
  auto r = Quill({"verifyOne", "-p", file});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Screen(r.out), file + " 验签成功\n\n耗时D");

  // Rewrites a.txt in place; the path and its record stay the same, and only the content differs
  // from what was signed.
  File("a.txt", "alpha, changed");
  r = Quill({"verifyOne", "-p", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Screen(r.out), "time=T level=fatal msg=\"" + file + "  验签失败\"\n");
  // Waits for three audit messages: the signing, then the two verifications, which are checked at
  // indexes 1 and 2.
  const auto audit = Audit(3);
  ASSERT_EQ(audit.size(), 3u);
  EXPECT_NE(audit[1].find("\"Result\":\"验签成功\",\"Reason\":\"\""), std::string::npos) << audit[1];
  // Matched as a prefix, because the result code that follows "resultcode=" comes from the
  // service.
  EXPECT_NE(audit[2].find("\"Result\":\"验签失败\",\"Reason\":\"验签失败，resultcode="), std::string::npos) << audit[2];
}

// Verifications that end with the fatal log: the exit status 1 and exactly
// the screen, the data file as it was. "@file" stands for the path of a
// file below the test folder, "@data" for the data file's.
struct FailedVerification {
  // The case name; PrintTo and the instantiation's name generator both use it.
  std::string name;
  std::optional<std::string> data_file;  // its content, or none
  // Program arguments; expand replaces their marks before the run.
  std::vector<std::string> args;
  std::string screen;
};

// Makes gtest print only the case name when it reports a parameter.
void PrintTo(const FailedVerification& c, std::ostream* out) { *out << c.name; }

class FailedVerifications : public E2E, public ::testing::WithParamInterface<FailedVerification> {};

// Each case must fail before any request reaches the service and must leave the data file
// unchanged, or still absent.
TEST_P(FailedVerifications, EndWithTheFatalLog) {
  const FailedVerification& c = GetParam();
  // Created for every case, so that "@file" and "@tree" always name files that exist.
  const auto file = File("tree/a.txt", "alpha");
  // Replaces every occurrence of each mark with its value. For example, "open @data: " +
  // NotFoundText() becomes "open " + DataFile() + ": " + NotFoundText().
  const auto expand = [&](std::string text) {
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"@file", file}, {"@data", DataFile()},
                                      {"@tree", Path("tree")}}) {
      // Each search starts again from the beginning of the text, so repeated marks are all
      // replaced.
      for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
    }
    return text;
  };
  // std::nullopt leaves no data file at all, while "" writes an empty one that holds no records.
  if (c.data_file) test::WriteFile(DataFile(), *c.data_file);
  std::vector<std::string> args;
  for (const auto& a : c.args) args.push_back(expand(a));
  const auto r = Quill(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Screen(r.out), expand(c.screen));
  // No request reached the service: each of these failures happens before anything is signed or
  // verified.
  EXPECT_TRUE(service_.Requests().empty());
  if (c.data_file) EXPECT_EQ(test::ReadFile(DataFile()), *c.data_file);
  else EXPECT_FALSE(std::filesystem::exists(test::Local(DataFile())));
}

// Kept with "@data" unexpanded so the case table can use it; expand later puts in the data file
// path.
const std::string kNoDataFile = "open @data: " + test::NotFoundText();

// In the third case, verifyDir logs the open failure twice as errors, then ends with it alone as
// the fatal message.
INSTANTIATE_TEST_SUITE_P(
    Table, FailedVerifications,
    ::testing::Values(
        FailedVerification{"VerifyOneWithoutRecordPrintsTheUnsignedFile", "", {"verifyOne", "-p", "@file"},
                           "未签名文件1个:\n@file\ntime=T level=fatal msg=\"@file  验签失败\"\n"},
        FailedVerification{"VerifyOneWithMissingDataFile", std::nullopt, {"verifyOne", "-p", "@file"},
                           "time=T level=error msg=\"打开data文件失败" + kNoDataFile +
                               "\"\ntime=T level=fatal msg=\"@file  验签失败\"\n"},
        FailedVerification{"VerifyDirWithPathAndMissingDataFile", std::nullopt, {"verifyDir", "-p", "@tree"},
                           "根据配置文件，@tree 文件夹内匹配的文件有1个\ntime=T level=error msg=\"打开data文件失败" +
                               kNoDataFile + "\"\ntime=T level=error msg=\"获取签名数据失败" + kNoDataFile +
                               "\"\ntime=T level=fatal msg=\"" + kNoDataFile + "\"\n"}),
    [](const auto& info) { return info.param.name; });

// Each signing mode signs and verifies for real, over http and https.
struct ModeCase {
  const char* name;
  // Written to the configuration as signWay.
  int sign_way;
  // When true, the service is given a certificate and the app key, and the configuration sets tls:
  // true.
  bool tls;
};

// Not an E2E fixture: each case starts its own service, with or without TLS, and writes its own
// configuration.
class VerifyModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(VerifyModes, SignThenVerifyDirPassesAndReportsChangedFiles) {
  const ModeCase& c = GetParam();
  test::TempDir certs;
  const auto tls = test::MakeTestCertificates(certs.path());
  test::DevServiceOptions options;
  // The app key given to the service is the same value, k-123, that the configuration sends as
  // appKey.
  if (c.tls) {
    options.cert_file = tls.cert_file;
    options.key_file = tls.key_file;
    options.app_key = "k-123";
  }
  test::DevService service(options);
  test::TempDir dir;
  // Maps a name under dir to the path form that is passed to the program.
  const auto path = [&](const std::string& name) { return test::ForProgram(dir / name); };
  test::WriteFile(path("tree/a.txt"), "a");
  test::WriteFile(path("tree/b.txt"), "b");
  // Sets every service address, plain and TLS, to the one development service, so each mode
  // reaches it whichever address it uses.
  test::WriteFile(path("configs/config.yaml"),
                  "signWay: " + std::to_string(c.sign_way) + "\nipaAddress: " + service.address() +
                      "\nipaAddressTLS: " + service.address() + "\nappKey: k-123\naddress: " + service.address() +
                      "\ntls: " + (c.tls ? "true" : "false") + "\ncertAlias: demo\ntimeoutSec: 20\ndataFilePath: " +
                      path("data.txt") + "\nsyslogAddress: 127.0.0.1:9\n");
  test::RunOptions run;
  // The program runs inside dir, where configs/config.yaml was written.
  run.cwd = dir.path();
  run.env = test::NoProxies();
  // Points the program at the test CA, so that it trusts the service's certificate over https.
  run.env["SSL_CERT_FILE"] = test::ForProgram(tls.ca_file);
  auto r = test::Run({test::ProgramPath(), "signDir", "-p", path("tree")}, run);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_NE(Screen(r.out).find("成功2个,失败0个"), std::string::npos) << r.out;

  // Changed after signing, so the verification that follows gets one pass, for a.txt, and one
  // failure, for b.txt.
  test::WriteFile(path("tree/b.txt"), "b, changed");
  r = test::Run({test::ProgramPath(), "verifyDir", "-p", path("tree"), "-r", "txt"}, run);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto screen = Screen(r.out);
  EXPECT_NE(screen.find("根据配置文件，" + path("tree") + " 文件夹内匹配的文件有2个\n" + path("tree") +
                        " 文件夹内需要验签的文件有2个\n验签  50% |"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("\n耗时D\n成功1个,失败1个\n以下为验签失败文件及失败原因\n" + path("tree/b.txt") +
                        "\t失败原因：验签失败，resultcode="),
            std::string::npos)
      << screen;
}

// Modes 1 and 2 run once each, over http and https respectively; mode 3 runs over both.
INSTANTIATE_TEST_SUITE_P(Table, VerifyModes,
                         ::testing::Values(ModeCase{"cipher_http", 1, false}, ModeCase{"cipher_https_appkey", 2, true},
                                           ModeCase{"verification_server_http", 3, false},
                                           ModeCase{"verification_server_https", 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A path listed twice counts as two names but is verified only once, and an unsigned path is
// reported and not sent.
TEST_F(Verify, VerifyListCountsDuplicatesButVerifiesOnce) {
  const auto a = File("a.txt", "a");
  SignAll({a});
  // Forgets the signing request, so that the check at the end counts only verification requests.
  service_.Reset();
  const auto list = File("list.txt", a + "\n" + a + "\n" + Path("unsigned.txt") + "\n");
  const auto r = Quill({"verifyList", "--path", list});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto screen = Screen(r.out);
  // rfind with position 0 checks that the screen starts with this text.
  EXPECT_EQ(screen.rfind(list + " 文件夹内有3个文件名\n未签名文件1个:\n" + Path("unsigned.txt") + "\n" + list +
                             " 文件夹内需要验签的文件有1个\n",
                         0),
            0u)
      << screen;
  EXPECT_EQ(service_.Requests().size(), 1u);
}

TEST_F(Verify, FirstRecordOfAPathRecordedTwiceIsTheOneVerified) {
  const auto a = File("a.txt", "alpha");
  ASSERT_EQ(Quill({"signOne", "-p", a}).status, 0);
  // Holds the single record that signOne wrote.
  const std::string first = test::ReadFile(DataFile());
  // A later record of the same path, with a signature of nothing.
  test::WriteFile(DataFile(), first + "2026.01.01 00:00:00\t" + a + "\tQk9HVVM=\t\n");
  service_.Reset();

  const auto r = Quill({"verifyOne", "-p", a});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Screen(r.out), a + " 验签成功\n\n耗时D");
  const auto requests = service_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The signature sent to the service must be the third field of the first record.
  EXPECT_EQ(nlohmann::json::parse(requests[0]["body"].get<std::string>()).value("b64SignData", ""),
            Records(DataFile()).at(0).at(2));
}

TEST_F(Verify, VerifyListWithoutPathReadsTheConfiguredListFile) {
  const auto a = File("a.txt", "a");
  SignAll({a});
  const auto list = File("lists/to-verify.txt", a + "\n");
  // With verifyList.listFilePath configured, verifyList run without --path reads that list file.
  WriteConfig(1, "verifyList:\n  listFilePath: \"" + list + "\"\n");
  const auto r = Quill({"verifyList"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Screen(r.out), list + " 文件夹内有1个文件名\n" + list + " 文件夹内需要验签的文件有1个\n验签 100% " + FullBar() +
                               " (1/1)\n耗时D\n成功1个,失败0个\n\n");
}

// An empty data file leaves every file unsigned: nothing is verified, and the bar is drawn empty
// at (0/0), with no elapsed-time line after it.
TEST_F(Verify, BatchWithoutRecordsDrawsAnEmptyBar) {
  File("tree/a.txt", "a");
  test::WriteFile(DataFile(), "");
  const auto r = Quill({"verifyDir", "-p", Path("tree")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Screen(r.out), "根据配置文件，" + Path("tree") + " 文件夹内匹配的文件有1个\n未签名文件1个:\n" +
                               Path("tree/a.txt") + "\n" + Path("tree") +
                               " 文件夹内需要验签的文件有0个\n验签   0% |                                        | (0/0) "
                               "[0s:0s]\n成功0个,失败0个\n\n");
}

// Without a data file, each configured directory logs its own lookup failure, and the run still
// ends with status 0.
TEST_F(Verify, ConfiguredDirectoriesGoOnWhenTheDataFileIsMissing) {
  File("one/a.txt", "a");
  File("two/b.txt", "b");
  WriteConfig(1, "verifyDir:\n  - directory: \"" + Path("one") + "\"\n  - directory: \"" + Path("two") + "\"\n");
  const auto r = Quill({"verifyDir"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto screen = Screen(r.out);
  EXPECT_NE(screen.find("根据配置文件，" + Path("one") + " 文件夹内匹配的文件有1个\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("根据配置文件，" + Path("two") + " 文件夹内匹配的文件有1个\n"), std::string::npos) << screen;
  const std::string lookup_failed = "level=error msg=\"获取签名数据失败open " + DataFile();
  int count = 0;
  // Starts the next search one character past the previous match; two matches are expected, one
  // for each directory.
  for (std::size_t at = screen.find(lookup_failed); at != std::string::npos; at = screen.find(lookup_failed, at + 1)) ++count;
  EXPECT_EQ(count, 2) << screen;
}

}  // namespace
}  // namespace qm::e2e
