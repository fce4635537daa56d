// The signing commands end to end.
#include <filesystem>
#include <regex>

#include "e2e/e2e_fixture.h"

namespace qm::e2e {
namespace {

const std::string kFullBar = "|" + [] {
  std::string cells;
  for (int i = 0; i < 40; ++i) cells += "█";
  return cells;
}() + "|";

const std::regex kRecordTime(R"(\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d)");
const std::regex kBase64(R"([A-Za-z0-9+/]+=*)");

class Sign : public E2E {};

TEST_F(Sign, SignOneRecordsTheSignatureAndReportsIt) {
  const auto file = File("docs/a.txt", "alpha");
  const auto r = Quill({"signOne", "-p", file});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Screen(r.out), file + " 签名成功\n\n耗时D");
  EXPECT_EQ(r.err, "");

  const auto records = Records(DataFile());
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0].size(), 4u);
  EXPECT_TRUE(std::regex_match(records[0][0], kRecordTime)) << records[0][0];
  EXPECT_EQ(records[0][1], file);
  EXPECT_TRUE(std::regex_match(records[0][2], kBase64)) << records[0][2];
  EXPECT_EQ(records[0][3], "");

  const auto audit = Audit(1);
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_TRUE(std::regex_match(audit[0], std::regex(R"(\{"Time":"\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d","File":")" + file +
                                                    R"(","Result":"签名成功","Reason":""\}\n)")))
      << audit[0];
}

TEST_F(Sign, SignOneFailureEndsWithTheRoundTripErrorAndRecordsNothing) {
  const auto r = Quill({"signOne", "-p", Path("missing.txt")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Screen(r.out), "time=T level=fatal msg=\"" + Path("missing.txt") + " 文件无法打开\"\n");
  EXPECT_FALSE(std::filesystem::exists(DataFile()));
}

TEST_F(Sign, SignOneWithEmptyPathLogsAndFails) {
  const auto r = Quill({"signOne", "-p", ""});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Screen(r.out),
            "time=T level=error msg=\"文件名不能为空\"\n"
            "time=T level=fatal msg=\" 文件无法打开\"\n");
}

TEST_F(Sign, SignDirSignsMatchingFilesInWalkOrder) {
  File("tree/b.txt", "b");
  File("tree/a.txt", "a");
  File("tree/sub/c.txt", "c");
  File("tree/skip.log", "log");
  const auto r = Quill({"signDir", "-p", Path("tree"), "-r", R"(\.txt$)"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Screen(r.out), "根据配置文件，" + Path("tree") + " 文件夹内匹配的文件有3个\n" + "签名 100% " + kFullBar +
                               " (3/3)\n耗时D\n成功3个,失败0个\n\n");

  std::vector<std::string> paths;
  for (const auto& rec : Records(DataFile())) paths.push_back(rec.at(1));
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{Path("tree/a.txt"), Path("tree/b.txt"), Path("tree/sub/c.txt")}));

  // The requests left in walk order, one per file.
  const auto requests = service_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& req : requests) EXPECT_EQ(req["path"], "/cipher/v1/cipher/cdbPkcs7DetachSignEx");
  EXPECT_EQ(Audit(3).size(), 3u);
}

TEST_F(Sign, BatchWhereEveryFileFailsLeavesTheDataFileUntouched) {
  File("tree/a.txt", "a");
  File("tree/b.txt", "b");
  test::WriteFile(DataFile(), "2026.01.01 00:00:00\t/old\tSIG\t\n");
  service_.Next({{"status", 200}, {"body", R"({"resultCode":50000,"message":"busy"})"}, {"count", 2}});
  const auto r = Quill({"signDir", "-p", Path("tree")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string screen = Screen(r.out);
  EXPECT_NE(screen.find("签名   0% |                                        | (0/2) [0s:0s]\n"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("耗时"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\n成功0个,失败2个\n以下为签名失败文件及失败原因\n"), std::string::npos) << screen;
  for (const char* name : {"tree/a.txt", "tree/b.txt"}) {
    EXPECT_NE(screen.find(Path(name) + "\t失败原因：获取签名数据失败，resultcode=50000,messsage=busy\n\n"), std::string::npos)
        << screen;
  }
  EXPECT_EQ(test::ReadFile(DataFile()), "2026.01.01 00:00:00\t/old\tSIG\t\n");
}

TEST_F(Sign, PartlyFailedBatchRecordsOnlyTheSuccessfulFiles) {
  File("tree/a.txt", "a");
  File("tree/b", "b");
  std::filesystem::create_directories(Path("tree/dir.txt"));  // a directory is never selected
  const auto list = File("list.txt", Path("tree/a.txt") + "\r\n\r\n" + Path("tree/missing") + "\n" + Path("tree/b") + "\n");
  const auto r = Quill({"signList", "--path", list});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string screen = Screen(r.out);
  EXPECT_EQ(screen.rfind(list + " 文件夹内有3个文件\n", 0), 0u) << screen;
  EXPECT_NE(screen.find("签名  66% |"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\n成功2个,失败1个\n以下为签名失败文件及失败原因\n" + Path("tree/missing") + "\t失败原因：" +
                        Path("tree/missing") + " 文件无法打开\n\n\n"),
            std::string::npos)
      << screen;
  EXPECT_EQ(Records(DataFile()).size(), 2u);
}

TEST_F(Sign, ListNamingAPathTwiceSignsItTwiceAndKeepsOneRecord) {
  const auto file = File("a.txt", "a");
  const auto list = File("list.txt", file + "\n" + file + "\n");
  const auto r = Quill({"signList", "--path", list});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(service_.Requests().size(), 2u);
  const auto records = Records(DataFile());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0][1], file);
}

TEST_F(Sign, SignListWithoutPathOrSectionFailsLikeAnEmptyListPath) {
  const auto r = Quill({"signList"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(Screen(r.out).find("level=error msg=\",打开文件失败:"), std::string::npos) << r.out;
  EXPECT_NE(Screen(r.out).find("level=fatal"), std::string::npos) << r.out;
}

TEST_F(Sign, ConfiguredDirectoriesAreBatchesOfTheirOwn) {
  File("one/a.txt", "a");
  File("two/b.txt", "b");
  File("two/c.bin", "c");
  WriteConfig(1, "signDir:\n  - directory: \"" + Path("one") + "\"\n    regexps: \"\"\n" +
                     "  - directory: \"" + Path("missing") + "\"\n" +
                     "  - directory: \"" + Path("two") + "\"\n    regexps: '\\.bin$;'\n");
  const auto r = Quill({"signDir"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string screen = Screen(r.out);
  EXPECT_NE(screen.find("根据配置文件，" + Path("one") + " 文件夹内匹配的文件有1个\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("根据配置文件，" + Path("missing") + " 文件夹内匹配的文件有0个\n"), std::string::npos) << screen;
  // The trailing ";" gives an empty expression, which matches every file.
  EXPECT_NE(screen.find("根据配置文件，" + Path("two") + " 文件夹内匹配的文件有2个\n"), std::string::npos) << screen;
  EXPECT_NE(r.err.find(Path("missing")), std::string::npos) << r.err;  // the walk error on standard error
  EXPECT_EQ(Records(DataFile()).size(), 3u);
}

TEST_F(Sign, WithoutSyslogAddressTheRunGoesOnAndLogsOnce) {
  with_syslog_ = false;
  WriteConfig();
  const auto file = File("a.txt", "a");
  const auto r = Quill({"signOne", "-p", file});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Screen(r.out), "time=T level=error msg=\"syslog连接失败,未配置syslog地址\"\n" + file + " 签名成功\n\n耗时D");
  EXPECT_TRUE(syslog_.Receive(1, std::chrono::milliseconds(200)).empty());
}

TEST_F(Sign, UnreachableServiceFailsEachFileAndTheBatchGoesOn) {
  File("tree/a.txt", "a");
  File("tree/b.txt", "b");
  test::WriteFile(dir_ / "configs/config.yaml",
                  "signWay: 1\nipaAddress: \"127.0.0.1:1\"\ntimeoutSec: 5\ndataFilePath: \"" + DataFile() +
                      "\"\nsyslogAddress: \"" + syslog_.address() + "\"\n");
  const auto r = Quill({"signDir", "-p", Path("tree")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(Screen(r.out).find("成功0个,失败2个"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(DataFile()));
  const auto audit = Audit(2);
  ASSERT_EQ(audit.size(), 2u);
  for (const auto& message : audit) EXPECT_NE(message.find("\"Result\":\"签名失败\""), std::string::npos) << message;
}

TEST_F(Sign, PathThatARecordCannotHoldIsRefusedBeforeAnyRequest) {
  File("tree/tab\tname.txt", "x");
  File("tree/fine.txt", "y");
  const auto r = Quill({"signDir", "-p", Path("tree")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(Path("tree/tab\tname.txt") + "\t失败原因：" + Path("tree/tab\tname.txt") +
                       " 路径含有制表符或换行符，无法记录\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(service_.Requests().size(), 1u);
  const auto records = Records(DataFile());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0][1], Path("tree/fine.txt"));
}

}  // namespace
}  // namespace qm::e2e
