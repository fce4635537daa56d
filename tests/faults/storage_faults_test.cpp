// A data folder that is full or read-only stops the write and only the
// write: the run ends with the outcome the commands give for it, and the data
// file keeps every byte it had, with no temporary file left beside it.
#include <filesystem>
#include <memory>

#include "faults/faults_fixture.h"
#include "faults/small_volume.h"

namespace qm::faults {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kVolumeBytes = 512 * 1024;

class StorageFaults : public Faults {
 protected:
  // `n` records of files that exist (so that a prune keeps them), about
  // 130 bytes each, as the data file holds them.
  std::string KeptRecords(int n) {
    std::string records;
    const std::string signature(88, 'S');
    for (int i = 0; i < n; ++i) {
      const std::string path = File("kept/k" + std::to_string(10000 + i), "");
      records += "2026.01.01 00:00:00\t" + path + "\t" + signature + "\t\n";
    }
    return records;
  }

  // The names in the volume's folder.
  std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Mounts a small volume on the folder vol; the test skips when this
  // process may not mount and fails on any other error.
  void Mount(std::unique_ptr<SmallVolume>* volume) {
    fs::create_directories(test::Local(Path("vol")));
    *volume = std::make_unique<SmallVolume>(test::Local(Path("vol")), kVolumeBytes);
    if ((*volume)->not_permitted()) GTEST_SKIP() << (*volume)->error();
    ASSERT_EQ((*volume)->error(), "");
  }
};

// What a command does with a data file on a full volume. "@tree" stands for
// the folder of the files to sign.
struct FullVolumeCase {
  std::string name;
  std::vector<std::string> args;
  int status;
  std::string panic;                // the start of standard error
  std::vector<std::string> screen;  // texts the screen holds
  std::size_t requests;             // requests the service saw
  bool then_free;                   // then free the space and run again
};

void PrintTo(const FullVolumeCase& c, std::ostream* out) { *out << c.name; }

class FullVolume : public StorageFaults, public ::testing::WithParamInterface<FullVolumeCase> {};

TEST_P(FullVolume, RefusesTheRewriteAndKeepsTheFile) {
  const FullVolumeCase& c = GetParam();
  std::unique_ptr<SmallVolume> volume;
  Mount(&volume);
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string data = Path("vol/data.txt");
  const std::string before = "2026.01.01 00:00:00\t" + Path("deleted.txt") + "\tU0lH\t\n" + KeptRecords(1500);
  test::WriteFile(data, before);
  volume->FillUpTo(64 * 1024);  // far less than a second copy of the file needs
  const auto paths = Tree(3);
  WriteConfigFor(service_.address(), 20, syslog_.address(), data);
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(a == "@tree" ? Path("tree") : a);

  const auto r = Quill(args);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_EQ(r.err.substr(0, c.panic.size()), c.panic) << r.err;
  const std::string screen = e2e::Screen(r.out);
  for (const std::string& text : c.screen) EXPECT_NE(screen.find(text), std::string::npos) << text << "\n" << screen;
  EXPECT_EQ(service_.Requests().size(), c.requests);
  EXPECT_EQ(test::ReadFile(data), before);
  EXPECT_EQ(Names(volume->path()), (std::vector<std::string>{"ballast", "data.txt", "data.txt.lock"}));
  if (!c.then_free) return;

  fs::remove(volume->path() + "/ballast");
  const auto again = Quill(args);
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  const std::string after = test::ReadFile(data);
  ASSERT_EQ(after.rfind(before, 0), 0u) << "the records held before must stay, in place";
  const auto records = e2e::Records(data);
  ASSERT_EQ(records.size(), 1504u);
  std::vector<std::string> added;
  for (std::size_t i = 1501; i < records.size(); ++i) {
    EXPECT_TRUE(WellFormed(records[i])) << after.substr(before.size());
    added.push_back(records[i].at(1));
  }
  std::sort(added.begin(), added.end());
  EXPECT_EQ(added, paths);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FullVolume,
    ::testing::Values(
        // The next run, with space again, records every file.
        FullVolumeCase{"Merge", {"signDir", "-p", "@tree"}, 2, "panic: data文件写入失败\n",
                       {"level=error msg=\"data文件写入失败：", "No space left on device"}, 3, true},
        // Nothing is verified after a failed prune; the records it would
        // have dropped, read before the rewrite failed, are still announced.
        FullVolumeCase{"Prune", {"verifySigned"}, 1, "",
                       {"deleted.txt 文件不存在，删除对应签名数据记录\ntime=T level=error msg=\"获取签名数据失败",
                        "No space left on device", "level=fatal"},
                       0, false}),
    [](const auto& info) { return info.param.name; });

// What each command does with a data file on a read-only volume.
struct ReadOnlyCase {
  std::string name;
  std::vector<std::string> args;  // "@tree", "@signed": the test's paths
  int status;
  std::string output;  // expected in the screen (log line or report)
  std::string panic;   // the start of standard error, or ""
};

TEST_F(StorageFaults, ReadOnlyVolumeRefusesEveryRewriteAndStillServesLookups) {
  std::unique_ptr<SmallVolume> volume;
  Mount(&volume);
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string data = Path("vol/data.txt");
  WriteConfigFor(service_.address(), 20, syslog_.address(), data);
  const std::string signed_file = File("signed.txt", "signed while the volume was writable");
  ASSERT_EQ(Quill({"signOne", "-p", signed_file}).status, 0);
  const std::string before = test::ReadFile(data);
  Tree(2);
  const std::string readonly = volume->MakeReadOnly();
  if (volume->not_permitted()) GTEST_SKIP() << "cannot remount the tmpfs read-only: " << readonly;
  ASSERT_EQ(readonly, "");

  const std::string erofs = ": Read-only file system";
  const std::vector<ReadOnlyCase> cases = {
      {"sign", {"signDir", "-p", "@tree"}, 2, "level=error msg=\"打开文件失败open " + data + erofs, "panic: 打开文件失败\n"},
      {"prune", {"verifySigned"}, 1, "level=error msg=\"打开存放签名数据的文件失败open " + data + erofs, ""},
      {"list", {"list"}, 1, "level=error msg=\"打开存放签名数据的文件失败open " + data + erofs, ""},
      {"lookup", {"verifyOne", "-p", "@signed"}, 0, signed_file + " 验签成功\n", ""},
  };
  for (const ReadOnlyCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(a == "@tree" ? Path("tree") : a == "@signed" ? signed_file : a);
    const auto r = Quill(args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(e2e::Screen(r.out).find(c.output), std::string::npos) << r.out;
    EXPECT_EQ(r.err.substr(0, c.panic.size()), c.panic) << r.err;
    EXPECT_EQ(test::ReadFile(data), before);
  }
  EXPECT_EQ(Names(volume->path()), (std::vector<std::string>{"data.txt", "data.txt.lock"}));
}

// A data file that cannot be written is found out before anything is sent:
// the run stops as the merge would have, naming the data file, and no file is
// signed for nothing. "@tree" stands for the folder of the files to sign,
// "@list" for a list file naming them.
TEST_F(StorageFaults, DataFileInAMissingFolderStopsBeforeAnyRequest) {
  const std::string data = Path("nowhere/data.txt");
  WriteConfigFor(service_.address(), 20, syslog_.address(), data);
  const auto paths = Tree(3);
  std::string list;
  for (const std::string& path : paths) list += path + "\n";
  const std::string list_file = File("list.txt", list);
  const std::vector<std::vector<std::string>> commands = {
      {"signDir", "-p", Path("tree")},
      {"signList", "--path", list_file},
      {"signOne", "-p", paths[0]},
  };
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args[0]);
    const auto r = Quill(args);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(r.err.substr(0, 26), "panic: 打开文件失败\n") << r.err;
    EXPECT_NE(e2e::Screen(r.out).find("level=error msg=\"打开文件失败open " + data + ": " + test::NotFoundText(true) + "\"\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(e2e::Screen(r.out).find("签名成功"), std::string::npos) << r.out;
  }
  EXPECT_EQ(service_.Requests().size(), 0u);
  EXPECT_FALSE(fs::exists(test::Local(Path("nowhere"))));
}

}  // namespace
}  // namespace qm::faults
