// verifySigned and list end to end.
#include <sys/wait.h>

#include <filesystem>
#include <optional>

#include "e2e/e2e_fixture.h"
#include "platform/platform.h"

namespace qm::e2e {
namespace {

class DataCommands : public E2E {};

TEST_F(DataCommands, VerifySignedPrunesDeletedFilesAndVerifiesTheRest) {
  const auto a = File("tree/a.txt", "a");
  const auto b = File("tree/b.txt", "b");
  ASSERT_EQ(Quill({"signDir", "-p", Path("tree")}).status, 0);
  // Resetting the service after signing means the request count checked at the end covers
  // verifySigned only.
  std::filesystem::remove(test::Local(b));
  service_.Reset();

  const auto r = Quill({"verifySigned"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The pruned file is reported first, then the count of records left, then verification of that
  // one record.
  EXPECT_EQ(Screen(r.out), b + " 文件不存在，删除对应签名数据记录\n" + DataFile() +
                               " 文件夹内有1个已签名文件记录可以验签\n验签 100% |████████████████████████████████████████| "
                               "(1/1)\n耗时D\n成功1个,失败0个\n\n");
  const auto records = Records(DataFile());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0][1], a);
  // A single request: b's record was pruned before verifying, so only a went to the service.
  EXPECT_EQ(service_.Requests().size(), 1u);
}

// A merge replaces the data file under its lock; a prune that ran meanwhile
// would rewrite the file it had read and lose what the merge added.
TEST_F(DataCommands, VerifySignedWaitsForAMergeThatHoldsTheLock) {
  const auto a = File("a.txt", "a");
  const auto b = File("b.txt", "b");
  ASSERT_EQ(Quill({"signOne", "-p", a}).status, 0);
  ASSERT_EQ(Quill({"signOne", "-p", b}).status, 0);
  const std::string both = test::ReadFile(DataFile());
  // A record for a file that does not exist, which verifySigned must prune once it sees it.
  const std::string gone = "2026.01.01 00:00:00\t" + Path("gone.txt") + "\tR09ORQ==\t\n";
  // The data file now lacks b, so a prune that read it before the merge would lose b.
  test::WriteFile(DataFile(), both.substr(0, both.find('\n') + 1));  // a's record only
  service_.Reset();

  // Stands for a merge between its reading and its renaming.
  std::optional<Expected<platform::FileLock>> lock(platform::FileLock::Acquire(DataFile() + ".lock"));
  // Kept in an optional so that reset() below releases the lock after the rename.
  ASSERT_TRUE(*lock) << lock->error().text;
  const int pid = Start({"verifySigned"});
  // The child must be waiting on the lock before the merge goes on, or it might read the file
  // first.
  ASSERT_TRUE(test::WaitUntilBlockedOnALock(pid)) << test::ReadFile(Path("run.out"));
  test::WriteFile(DataFile() + ".merging", both + gone);
  std::filesystem::rename(test::Local(DataFile() + ".merging"), test::Local(DataFile()));
  // Released only after the rename, so verifySigned reads a, b and gone, prunes gone and verifies
  // two.
  lock.reset();

  const int wstatus = Wait(pid);
  ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus << test::ReadFile(Path("run.err"));
  EXPECT_EQ(Screen(test::ReadFile(Path("run.out"))),
            Path("gone.txt") + " 文件不存在，删除对应签名数据记录\n" + DataFile() +
                " 文件夹内有2个已签名文件记录可以验签\n验签 100% " + FullBar() + " (2/2)\n耗时D\n成功2个,失败0个\n\n");
  // b, added by the merge, survives the prune; only gone's record is gone.
  EXPECT_EQ(test::ReadFile(DataFile()), both);
  EXPECT_EQ(service_.Requests().size(), 2u);
}

TEST_F(DataCommands, VerifySignedWhereEveryFileWasDeletedEmptiesTheDataFile) {
  const auto a = File("a.txt", "a");
  ASSERT_EQ(Quill({"signOne", "-p", a}).status, 0);
  std::filesystem::remove(test::Local(a));
  const auto r = Quill({"verifySigned"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Screen(r.out), a + " 文件不存在，删除对应签名数据记录\n" + DataFile() +
                               " 文件夹内有0个已签名文件记录可以验签\n验签   0% |                                        | "
                               "(0/0) [0s:0s]\n成功0个,失败0个\n\n");
  // The data file is kept but emptied, unlike the missing file of the last test, which is never
  // created.
  EXPECT_EQ(test::ReadFile(DataFile()), "");
}

TEST_F(DataCommands, ListPrintsRecordedPathsInFileOrder) {
  // An empty line and a line ending in CRLF: list skips the first, drops the carriage return, and
  // prints the duplicate /b twice.
  test::WriteFile(DataFile(), "t\t/b\tS\t\n\nt\t/a\tS\t\r\nt\t/b\tS2\t\n");
  const auto r = Quill({"list"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "以下文件已进行过签名:\n/b\n/a\n/b\n");
  // Whatever the run sent had arrived before it ended.
  EXPECT_TRUE(syslog_.Receive(1, std::chrono::milliseconds(10)).empty());
}

TEST_F(DataCommands, MissingDataFileIsAnErrorAndIsNotCreated) {
  for (const char* command : {"list", "verifySigned"}) {
    const auto r = Quill({command});
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_NE(Screen(r.out).find("level=error msg=\"打开存放签名数据的文件失败open " + DataFile()), std::string::npos)
        << r.out;
    EXPECT_NE(Screen(r.out).find("level=fatal msg=\"open " + DataFile()), std::string::npos) << r.out;
    // Both commands exit 1 with an error and a fatal log line and leave no data file behind.
    EXPECT_FALSE(std::filesystem::exists(test::Local(DataFile()))) << command;
  }
}

}  // namespace
}  // namespace qm::e2e
