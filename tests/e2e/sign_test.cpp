// The signing commands end to end.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>
#include <thread>

#include "e2e/e2e_fixture.h"

namespace qm::e2e {
namespace {

const std::string kFullBar = FullBar();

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
  // The path as JSON writes it (Windows' backslashes doubled), matched literally.
  const std::string file_json = std::regex_replace(nlohmann::json(file).dump(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
  EXPECT_TRUE(std::regex_match(audit[0], std::regex(R"(\{"Time":"\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d","File":)" + file_json +
                                                    R"(,"Result":"签名成功","Reason":""\}\n)")))
      << audit[0];
}

// Commands that end with an error before any signature is recorded: the
// exit status 1 and exactly the log lines, and no data file.
struct FailedRun {
  std::string name;
  std::vector<std::string> args;  // "@missing": a path below the test folder that does not exist
  std::string screen;             // "@missing" stands for that path here too
};

void PrintTo(const FailedRun& c, std::ostream* out) { *out << c.name; }

class FailedRuns : public E2E, public ::testing::WithParamInterface<FailedRun> {};

TEST_P(FailedRuns, EndWithTheErrorAndRecordNothing) {
  const FailedRun& c = GetParam();
  const auto expand = [&](std::string text) {
    for (std::size_t at; (at = text.find("@missing")) != std::string::npos;) text.replace(at, 8, Path("missing.txt"));
    return text;
  };
  std::vector<std::string> args;
  for (const auto& a : c.args) args.push_back(expand(a));
  const auto r = Quill(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Screen(r.out), expand(c.screen));
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(std::filesystem::exists(test::Local(DataFile())));
  EXPECT_TRUE(service_.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailedRuns,
    ::testing::Values(
        // The round trip's own error, unchanged.
        FailedRun{"SignOneOfAMissingFile", {"signOne", "-p", "@missing"},
                  "time=T level=fatal msg=\"@missing 文件无法打开\"\n"},
        FailedRun{"SignOneWithEmptyPath", {"signOne", "-p", ""},
                  "time=T level=error msg=\"文件名不能为空\"\ntime=T level=fatal msg=\" 文件无法打开\"\n"},
        // No --path and no signList section: an empty list path, which cannot be opened.
        FailedRun{"SignListWithoutPathOrSection", {"signList"},
                  "time=T level=error msg=\",打开文件失败:open : " + test::NotFoundText(true) + "\"\n"
                  "time=T level=fatal msg=\"open : " + test::NotFoundText(true) + "\"\n"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Sign, SignDirSignsMatchingFilesInWalkOrder) {
  File("tree/b.txt", "b");
  File("tree/a.txt", "a");
  File("tree/sub/c.txt", "c");
  File("tree/skip.log", "log");
  const auto r = Quill({"signDir", "-p", Path("tree"), "-r", R"(\.txt$)"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Screen(r.out), "根据配置文件，" + Path("tree") + " 文件夹内匹配的文件有3个\n" + "签名 100% " + kFullBar +
                               " (3/3)\n耗时D\n成功3个,失败0个\n\n");

  // The merge writes new records in no particular order; the set is what counts.
  std::vector<std::string> paths;
  for (const auto& rec : Records(DataFile())) paths.push_back(rec.at(1));
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{Path("tree/a.txt"), Path("tree/b.txt"), Path("tree/sub/c.txt")}));

  // The requests left in walk order, one per file, each carrying its file's
  // digest; the audit messages follow the same order.
  const auto requests = service_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  std::vector<std::string> digests;
  for (const auto& req : requests) {
    EXPECT_EQ(req["path"], "/cipher/v1/cipher/cdbPkcs7DetachSignEx");
    digests.push_back(nlohmann::json::parse(req["body"].get<std::string>()).value("b64Data", ""));
  }
  EXPECT_EQ(digests, (std::vector<std::string>{Sm3Base64("a"), Sm3Base64("b"), Sm3Base64("c")}));
  std::vector<std::string> audited;
  for (const auto& message : Audit(3)) audited.push_back(nlohmann::json::parse(message).value("File", ""));
  EXPECT_EQ(audited, (std::vector<std::string>{Path("tree/a.txt"), Path("tree/b.txt"), Path("tree/sub/c.txt")}));
}

TEST_F(Sign, PartlyFailedBatchRecordsOnlyTheSuccessfulFiles) {
  File("tree/a.txt", "a");
  File("tree/b", "b");
  std::filesystem::create_directories(test::Local(Path("tree/dir.txt")));  // a directory is never selected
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

TEST_F(Sign, SigningARecordedPathAgainReplacesItsRecordWhereItStands) {
  const auto a = File("a.txt", "first");
  const auto b = File("b.txt", "b");
  ASSERT_EQ(Quill({"signOne", "-p", a}).status, 0);
  ASSERT_EQ(Quill({"signOne", "-p", b}).status, 0);
  const std::string before = test::ReadFile(DataFile());
  const std::string line_a = before.substr(0, before.find('\n') + 1);
  const std::string line_b = before.substr(line_a.size());
  ASSERT_EQ(Records(DataFile()).size(), 2u) << before;

  File("a.txt", "second");
  const auto r = Quill({"signOne", "-p", a});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The new line takes the old one's place, the other line keeps every byte,
  // and the file ends with the empty line that a replacing merge leaves.
  const std::string after = test::ReadFile(DataFile());
  const std::string new_a = after.substr(0, after.find('\n') + 1);
  EXPECT_EQ(after, new_a + line_b + "\n") << after;
  const auto records = Records(DataFile());
  ASSERT_EQ(records.size(), 3u) << after;
  EXPECT_EQ(records[0].at(1), a);
  EXPECT_NE(new_a, line_a);
  // The record now holds the signature of the new content.
  const auto verified = Quill({"verifyOne", "-p", a});
  EXPECT_EQ(verified.status, 0) << verified.out;
}

// A batch record's time is when the file's turn came, before its digest.
// The file is a pipe whose content the test sends seconds after the run
// opened it, as a slow disk or a file of several GiB would take.
TEST_F(Sign, BatchRecordTimeIsTakenBeforeTheDigest) {
  const std::string slow = Path("slow");
  ASSERT_EQ(mkfifo(slow.c_str(), 0600), 0);
  File("list.txt", slow + "\n");
  const int pid = Start({"signList", "--path", Path("list.txt")});

  // Opening the write end succeeds once the run has opened the pipe to read.
  int fd = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((fd = open(slow.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (fd < 0) kill(pid, SIGKILL);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const std::time_t digest_started = std::time(nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(write(fd, "abc", 3), 3);
  close(fd);
  const int wstatus = Wait(pid);
  ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << test::ReadFile(Path("run.out"));

  const auto records = Records(DataFile());
  ASSERT_EQ(records.size(), 1u);
  std::tm local{};
  localtime_r(&digest_started, &local);
  char started[32];
  std::strftime(started, sizeof started, "%Y.%m.%d %H:%M:%S", &local);
  // Both in the record's form: fixed width, so the text order is the time order.
  EXPECT_LE(records[0].at(0), std::string(started));
  // What was signed is the content sent after the wait.
  EXPECT_NE(service_.Requests().at(0).at("body").get<std::string>().find(Sm3Base64("abc")), std::string::npos);
}

TEST_F(Sign, SignListWithoutPathReadsTheConfiguredListFile) {
  const auto a = File("a.txt", "a");
  const auto list = File("lists/to-sign.txt", a + "\n");
  WriteConfig(1, "signList:\n  listFilePath: \"" + list + "\"\n");
  const auto r = Quill({"signList"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Screen(r.out), list + " 文件夹内有1个文件\n签名 100% " + kFullBar + " (1/1)\n耗时D\n成功1个,失败0个\n\n");
  const auto records = Records(DataFile());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at(1), a);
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
  // Whatever the run sent had arrived before it ended.
  EXPECT_TRUE(syslog_.Receive(1, std::chrono::milliseconds(10)).empty());
}

}  // namespace
}  // namespace qm::e2e
