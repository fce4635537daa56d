// verifySigned and list end to end.
#include <filesystem>

#include "e2e/e2e_fixture.h"

namespace qm::e2e {
namespace {

class DataCommands : public E2E {};

TEST_F(DataCommands, VerifySignedPrunesDeletedFilesAndVerifiesTheRest) {
  const auto a = File("tree/a.txt", "a");
  const auto b = File("tree/b.txt", "b");
  ASSERT_EQ(Quill({"signDir", "-p", Path("tree")}).status, 0);
  std::filesystem::remove(b);
  service_.Reset();

  const auto r = Quill({"verifySigned"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Screen(r.out), b + " 文件不存在，删除对应签名数据记录\n" + DataFile() +
                               " 文件夹内有1个已签名文件记录可以验签\n验签 100% |████████████████████████████████████████| "
                               "(1/1)\n耗时D\n成功1个,失败0个\n\n");
  const auto records = Records(DataFile());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0][1], a);
  EXPECT_EQ(service_.Requests().size(), 1u);
}

TEST_F(DataCommands, VerifySignedWhereEveryFileWasDeletedEmptiesTheDataFile) {
  const auto a = File("a.txt", "a");
  ASSERT_EQ(Quill({"signOne", "-p", a}).status, 0);
  std::filesystem::remove(a);
  const auto r = Quill({"verifySigned"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Screen(r.out), a + " 文件不存在，删除对应签名数据记录\n" + DataFile() +
                               " 文件夹内有0个已签名文件记录可以验签\n验签   0% |                                        | "
                               "(0/0) [0s:0s]\n成功0个,失败0个\n\n");
  EXPECT_EQ(test::ReadFile(DataFile()), "");
}

TEST_F(DataCommands, ListPrintsRecordedPathsInFileOrder) {
  test::WriteFile(DataFile(), "t\t/b\tS\t\n\nt\t/a\tS\t\r\nt\t/b\tS2\t\n");
  const auto r = Quill({"list"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "以下文件已进行过签名:\n/b\n/a\n/b\n");
  EXPECT_TRUE(syslog_.Receive(1, std::chrono::milliseconds(100)).empty());
}

TEST_F(DataCommands, MissingDataFileIsAnErrorAndIsNotCreated) {
  for (const char* command : {"list", "verifySigned"}) {
    const auto r = Quill({command});
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_NE(Screen(r.out).find("level=error msg=\"打开存放签名数据的文件失败open " + DataFile()), std::string::npos)
        << r.out;
    EXPECT_NE(Screen(r.out).find("level=fatal msg=\"open " + DataFile()), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(DataFile())) << command;
  }
}

}  // namespace
}  // namespace qm::e2e
