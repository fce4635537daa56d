// The verification commands end to end, over each signing mode.
#include <filesystem>
#include <regex>

#include "e2e/e2e_fixture.h"

namespace qm::e2e {
namespace {

class Verify : public E2E {
 protected:
  // Signs `files` (paths below the test folder) with signList.
  void SignAll(const std::vector<std::string>& files) {
    std::string list;
    for (const auto& f : files) list += f + "\n";
    const auto r = Quill({"signList", "--path", File("sign-list.txt", list)});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(Records(DataFile()).size(), files.size());
  }
};

TEST_F(Verify, SignedFilePassesAndChangedFileFails) {
  const auto file = File("a.txt", "alpha");
  ASSERT_EQ(Quill({"signOne", "-p", file}).status, 0);
  auto r = Quill({"verifyOne", "-p", file});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Screen(r.out), file + " 验签成功\n\n耗时D");

  File("a.txt", "alpha, changed");
  r = Quill({"verifyOne", "-p", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Screen(r.out), "time=T level=fatal msg=\"" + file + "  验签失败\"\n");
  const auto audit = Audit(3);
  ASSERT_EQ(audit.size(), 3u);
  EXPECT_NE(audit[1].find("\"Result\":\"验签成功\",\"Reason\":\"\""), std::string::npos) << audit[1];
  EXPECT_NE(audit[2].find("\"Result\":\"验签失败\",\"Reason\":\"验签失败，resultcode="), std::string::npos) << audit[2];
}

TEST_F(Verify, VerifyOneWithoutRecordPrintsTheUnsignedFile) {
  const auto file = File("a.txt", "alpha");
  test::WriteFile(DataFile(), "");
  const auto r = Quill({"verifyOne", "-p", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Screen(r.out), "未签名文件1个:\n" + file + "\ntime=T level=fatal msg=\"" + file + "  验签失败\"\n");
}

TEST_F(Verify, VerifyOneWithUnreadableDataFileFails) {
  const auto file = File("a.txt", "alpha");
  const auto r = Quill({"verifyOne", "-p", file});
  EXPECT_EQ(r.status, 1);
  const auto screen = Screen(r.out);
  EXPECT_NE(screen.find("level=error msg=\"打开data文件失败open " + DataFile()), std::string::npos) << screen;
  EXPECT_NE(screen.find("level=fatal msg=\"" + file + "  验签失败\""), std::string::npos) << screen;
}

// Each signing mode signs and verifies for real, over http and https.
struct ModeCase {
  const char* name;
  int sign_way;
  bool tls;
};

class VerifyModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(VerifyModes, SignThenVerifyDirPassesAndReportsChangedFiles) {
  const ModeCase& c = GetParam();
  test::TempDir certs;
  const auto tls = test::MakeTestCertificates(certs.path());
  test::DevServiceOptions options;
  if (c.tls) {
    options.cert_file = tls.cert_file;
    options.key_file = tls.key_file;
    options.app_key = "k-123";
  }
  test::DevService service(options);
  test::TempDir dir;
  const auto path = [&](const std::string& name) { return dir / name; };
  test::WriteFile(path("tree/a.txt"), "a");
  test::WriteFile(path("tree/b.txt"), "b");
  test::WriteFile(path("configs/config.yaml"),
                  "signWay: " + std::to_string(c.sign_way) + "\nipaAddress: " + service.address() +
                      "\nipaAddressTLS: " + service.address() + "\nappKey: k-123\naddress: " + service.address() +
                      "\ntls: " + (c.tls ? "true" : "false") + "\ncertAlias: demo\ntimeoutSec: 20\ndataFilePath: " +
                      path("data.txt") + "\nsyslogAddress: 127.0.0.1:9\n");
  test::RunOptions run;
  run.cwd = dir.path();
  run.env = {{"SSL_CERT_FILE", tls.ca_file}, {"http_proxy", std::nullopt}, {"https_proxy", std::nullopt}};
  auto r = test::Run({test::ProgramPath(), "signDir", "-p", path("tree")}, run);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_NE(Screen(r.out).find("成功2个,失败0个"), std::string::npos) << r.out;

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

INSTANTIATE_TEST_SUITE_P(Table, VerifyModes,
                         ::testing::Values(ModeCase{"cipher_http", 1, false}, ModeCase{"cipher_https_appkey", 2, true},
                                           ModeCase{"verification_server_http", 3, false},
                                           ModeCase{"verification_server_https", 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Verify, VerifyListCountsDuplicatesButVerifiesOnce) {
  const auto a = File("a.txt", "a");
  SignAll({a});
  service_.Reset();
  const auto list = File("list.txt", a + "\n" + a + "\n" + Path("unsigned.txt") + "\n");
  const auto r = Quill({"verifyList", "--path", list});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto screen = Screen(r.out);
  EXPECT_EQ(screen.rfind(list + " 文件夹内有3个文件名\n未签名文件1个:\n" + Path("unsigned.txt") + "\n" + list +
                             " 文件夹内需要验签的文件有1个\n",
                         0),
            0u)
      << screen;
  EXPECT_EQ(service_.Requests().size(), 1u);
}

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

TEST_F(Verify, ConfiguredDirectoriesGoOnWhenTheDataFileIsMissing) {
  File("one/a.txt", "a");
  File("two/b.txt", "b");
  WriteConfig(1, "verifyDir:\n  - directory: \"" + Path("one") + "\"\n  - directory: \"" + Path("two") + "\"\n");
  const auto r = Quill({"verifyDir"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto screen = Screen(r.out);
  EXPECT_NE(screen.find("根据配置文件，" + Path("one") + " 文件夹内匹配的文件有1个\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("根据配置文件，" + Path("two") + " 文件夹内匹配的文件有1个\n"), std::string::npos) << screen;
  const std::regex lookup_failed("level=error msg=\"获取签名数据失败open " + DataFile());
  EXPECT_EQ(std::distance(std::sregex_iterator(screen.begin(), screen.end(), lookup_failed), std::sregex_iterator()), 2)
      << screen;
}

TEST_F(Verify, VerifyDirWithPathAndMissingDataFileEndsWithTheLookupError) {
  File("tree/a.txt", "a");
  const auto r = Quill({"verifyDir", "-p", Path("tree")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(Screen(r.out).find("level=fatal msg=\"open " + DataFile()), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qm::e2e
