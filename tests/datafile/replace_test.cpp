// The data file is replaced, never rewritten in place: crashes, failed
// writes and concurrent runs leave it whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

#include "base/error.h"
#include "datafile/data_file.h"
#include "datafile/datafile_test_util.h"
#include "datafile/replace.h"
#include "logging/logger.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace qm::datafile {
namespace {

using test::Record;

const std::string A = Record("/", "sigA");  // a path that exists: the prune keeps it
const std::string B = Record("/nonexistent/b", "sigB");

// The rewriting operations, each as it would run in a command; returns the
// error text a command would see ("" on success).
struct Rewrite {
  const char* name;
  std::function<std::string(const std::string& path)> run;
  // What the rewrite makes of A + "\r\n\n": the CR and the blank line go, and
  // the merge appends B while the prune keeps A, whose path exists.
  std::string rewritten;
};

const Rewrite kRewrites[] = {
    {"merge",
     [](const std::string& path) -> std::string {
       try {
         WriteToFile(path, test::Records({B}));
       } catch (const Stop& stop) {
         return stop.what();
       }
       return "";
     },
     A + "\n" + B + "\n"},
    {"prune",
     [](const std::string& path) -> std::string {
       Expected<DataFileHandle> handle = DataFileHandle::Open(path);
       if (!handle) return handle.error().text;
       const Expected<RecordTable> table = GetSignedInfo(*handle).records;
       return table ? "" : table.error().text;
     },
     A + "\n"},
};

std::vector<std::string> TempFilesIn(const std::string& dir) {
  std::vector<std::string> temps;
  for (const std::string& name : test::FilesIn(dir)) {
    if (name.find(".tmp-") != std::string::npos) temps.push_back(name);
  }
  return temps;
}

TEST(Replace, KilledAfterTheTempFileWasWrittenLeavesTheOldFile) {
  for (const Rewrite& rewrite : kRewrites) {
    SCOPED_TRACE(rewrite.name);
    qm::test::TempDir dir;
    const std::string path = dir / "data.txt";
    const std::string before = A + "\r\n\n";
    qm::test::WriteFile(path, before);

    const int status = test::RunInChild([&] {
      internal::SetAfterTempWrittenHook([](const std::string&) { raise(SIGKILL); });
      test::CaptureStdout([&] { rewrite.run(path); });
      return 0;
    });

    EXPECT_EQ(status, 128 + SIGKILL) << "the hook never ran";
    EXPECT_EQ(qm::test::ReadFile(path), before);
    // The new content was complete in the temporary file when the run died.
    const std::vector<std::string> temps = TempFilesIn(dir.path());
    ASSERT_EQ(temps.size(), 1u);
    EXPECT_EQ(qm::test::ReadFile(dir / temps[0]), rewrite.rewritten);
  }
}

TEST(Replace, NextRewriteRemovesWhatAKilledRunLeft) {
  for (const Rewrite& rewrite : kRewrites) {
    SCOPED_TRACE(rewrite.name);
    qm::test::TempDir dir;
    const std::string path = dir / "data.txt";
    qm::test::WriteFile(path, A + "\n");
    qm::test::WriteFile(dir / "data.txt.tmp-1-00000000deadbeef", "left by a killed run");
    qm::test::WriteFile(dir / "other.txt.tmp-1-00000000deadbeef", "another data file's");

    EXPECT_EQ(rewrite.run(path), "");
    EXPECT_EQ(TempFilesIn(dir.path()), std::vector<std::string>{"other.txt.tmp-1-00000000deadbeef"});
  }
}

// A rename that fails (here the data file's name became a folder that is not
// empty) keeps the complete new content under the name the error gives; the
// next rewrite keeps that file while it holds records the data file lacks.
TEST(Replace, FailedRenameKeepsTheNewContentWhereTheErrorSays) {
  for (const Rewrite& rewrite : kRewrites) {
    SCOPED_TRACE(rewrite.name);
    qm::test::TempDir dir;
    const std::string path = dir / "data.txt";
    qm::test::WriteFile(path, A + "\r\n\n");
    std::string error;
    test::LogCapture log;
    internal::SetAfterTempWrittenHook([&](const std::string&) {
      std::filesystem::remove(path);
      qm::test::WriteFile(path + "/in-the-way", "");
    });
    test::CaptureStdout([&] { error = rewrite.run(path); });
    internal::SetAfterTempWrittenHook(nullptr);

    const std::vector<std::string> temps = TempFilesIn(dir.path());
    ASSERT_EQ(temps.size(), 1u);
    const std::string kept = dir / temps[0];
    EXPECT_EQ(qm::test::ReadFile(kept), rewrite.rewritten);
    const std::string named = "rename " + kept + " " + path + ": Is a directory；新内容完整保留在" + kept;
    if (std::string(rewrite.name) == "merge") {
      EXPECT_EQ(error, "data文件写入失败");
      EXPECT_NE(log.text().find("level=error msg=\"data文件写入失败：" + named + "\"\n"), std::string::npos)
          << log.text();
    } else {
      EXPECT_EQ(error, named);
    }

    // The data file back as it was: the merge's kept file holds B, which
    // the file lacks, the prune's nothing the file does not hold.
    std::filesystem::remove_all(path);
    qm::test::WriteFile(path, A + "\n");
    test::CaptureStdout([&] { EXPECT_EQ(rewrite.run(path), ""); });
    const bool holds_new_records = std::string(rewrite.name) == "merge";
    EXPECT_EQ(std::filesystem::exists(kept), holds_new_records);
    if (holds_new_records) {
      EXPECT_NE(log.text().find("data文件中没有的记录保留在" + kept), std::string::npos) << log.text();
    }
  }
}

// What the next rewrite does with the files that earlier runs left beside
// the data file: only those whose every whole line the data file holds go.
TEST(Replace, LeftoversGoOnlyWhenTheDataFileHoldsTheirRecords) {
  struct Case {
    const char* name;
    std::string content;
    bool kept;
  };
  const std::string C = Record("/nonexistent/c", "sigC");
  const std::vector<Case> cases = {
      {"empty", "", false},
      {"cut_short_in_the_first_line", A.substr(0, 10), false},
      {"old_lines_only", A + "\n", false},
      {"old_lines_and_a_torn_new_one", A + "\n" + C.substr(0, 25), false},
      {"a_whole_new_record", A + "\n" + C + "\n", true},
      {"a_new_record_missing_only_its_line_feed_is_torn", A + "\n" + C, false},
      {"a_whole_new_record_before_a_torn_line", C + "\n" + A.substr(0, 5), true},
      {"a_line_over_the_limit", std::string(70000, 'x') + "\n", true},
  };
  for (const Rewrite& rewrite : kRewrites) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(rewrite.name) + " " + c.name);
      qm::test::TempDir dir;
      const std::string path = dir / "data.txt";
      qm::test::WriteFile(path, A + "\r\n\n");
      const std::string leftover = dir / "data.txt.tmp-1-00000000deadbeef";
      qm::test::WriteFile(leftover, c.content);
      test::CaptureStdout([&] { EXPECT_EQ(rewrite.run(path), ""); });
      EXPECT_EQ(std::filesystem::exists(leftover), c.kept);
      if (c.kept) {
        EXPECT_EQ(qm::test::ReadFile(leftover), c.content);
      }
    }
  }
}

TEST(Replace, FailedWriteLeavesTheOldFileAndNoTempFile) {
  for (const Rewrite& rewrite : kRewrites) {
    SCOPED_TRACE(rewrite.name);
    qm::test::TempDir dir;
    const std::string path = dir / "data.txt";
    const std::string before = A + "\n\n";
    qm::test::WriteFile(path, before);
    int log_pipe[2];
    ASSERT_EQ(pipe(log_pipe), 0);

    // A file size limit below the new content makes the temporary file's
    // write fail, even for root. The log goes to a pipe, which has no such limit.
    const int status = test::RunInChild([&] {
      close(log_pipe[0]);
      logging::SetOutput(fdopen(log_pipe[1], "w"));
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{8, 8};
      setrlimit(RLIMIT_FSIZE, &limit);
      std::string error;
      test::CaptureStdout([&] { error = rewrite.run(path); });
      return std::string(rewrite.name) == "merge" ? (error == "data文件写入失败" ? 0 : 1)
                                                  : (error.rfind("write " + path + ".tmp-", 0) == 0 ? 0 : 1);
    });
    close(log_pipe[1]);
    std::string log;
    char buf[4096];
    for (ssize_t n; (n = read(log_pipe[0], buf, sizeof buf)) > 0;) log.append(buf, static_cast<std::size_t>(n));
    close(log_pipe[0]);

    EXPECT_EQ(status, 0);
    EXPECT_EQ(qm::test::ReadFile(path), before);
    EXPECT_TRUE(TempFilesIn(dir.path()).empty());
    if (std::string(rewrite.name) == "merge") {
      EXPECT_NE(log.find("level=error msg=\"data文件写入失败：write " + path + ".tmp-"), std::string::npos) << log;
      EXPECT_NE(log.find(": File too large\"\n"), std::string::npos) << log;
    } else {
      EXPECT_EQ(log, "") << "the prune leaves reporting to its caller";
    }
  }
}

TEST(Replace, ReadOnlyFolderStopsTheMerge) {
  qm::test::TempDir dir;
  const std::string path = dir / "data.txt";
  qm::test::WriteFile(path, A + "\n");
  qm::test::WriteFile(path + ".lock", "");
  chmod(dir.path().c_str(), 0555);

  const test::UnprivilegedRun run = test::RunUnprivileged(dir.path(), [&] {
    test::LogCapture log;
    std::string stop;
    try {
      WriteToFile(path, test::Records({B}));
    } catch (const Stop& s) {
      stop = s.what();
    }
    return stop + "\n" + log.text();
  });

  chmod(dir.path().c_str(), 0755);
  if (!run.ran) GTEST_SKIP() << "cannot run as a user whom permissions bind: " << run.text;
  EXPECT_EQ(run.status, 0) << run.text;
  EXPECT_EQ(run.text.substr(0, run.text.find('\n')), "data文件写入失败");
  EXPECT_NE(run.text.find("level=error msg=\"data文件写入失败：open " + path + ".tmp-"), std::string::npos) << run.text;
  EXPECT_NE(run.text.find(": Permission denied\"\n"), std::string::npos) << run.text;
  EXPECT_EQ(qm::test::ReadFile(path), A + "\n");
}

TEST(Replace, DataFileReachedThroughALinkIsReplacedWhereItLies) {
  qm::test::TempDir dir;
  const std::string target = dir / "store/data.txt";
  const std::string link = dir / "data.txt";
  qm::test::WriteFile(target, A + "\n");
  std::filesystem::create_symlink("store/data.txt", link);

  WriteToFile(link, test::Records({B}));

  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(qm::test::ReadFile(target), A + "\n" + B + "\n");
}

std::string NumberedRecord(char who, int i) { return Record(std::string("/x/") + who + std::to_string(i), "s"); }

TEST(Replace, ConcurrentMergesKeepEveryRecord) {
  qm::test::TempDir dir;
  const std::string path = dir / "data.txt";
  constexpr int kMerges = 40;
  auto merger = [&](char who) {
    return [&, who] {
      for (int i = 0; i < kMerges; ++i) WriteToFile(path, test::Records({NumberedRecord(who, i)}));
      return 0;
    };
  };

  const int b = test::StartChild(merger('b'));
  const int status_a = test::RunInChild(merger('a'));
  const int status_b = test::WaitChild(b);

  ASSERT_EQ(status_a, 0);
  ASSERT_EQ(status_b, 0);
  std::multiset<std::string> lines;
  std::istringstream in(qm::test::ReadFile(path));
  for (std::string line; std::getline(in, line);) lines.insert(line);
  std::multiset<std::string> expected;
  for (int i = 0; i < kMerges; ++i) expected.insert({NumberedRecord('a', i), NumberedRecord('b', i)});
  EXPECT_EQ(lines, expected);
}

// One run names the data file by a symbolic link, the other by its own
// name: both replace the same file, so they must take the same lock.
TEST(Replace, MergesThroughALinkAndItsTargetKeepEveryRecord) {
  qm::test::TempDir dir;
  const std::string target = dir / "store/data.txt";
  const std::string link = dir / "data.txt";
  qm::test::WriteFile(target, "");
  std::filesystem::create_symlink("store/data.txt", link);
  constexpr int kMerges = 60;
  auto merger = [&](char who, const std::string& path) {
    return [&, who, path] {
      for (int i = 0; i < kMerges; ++i) WriteToFile(path, test::Records({NumberedRecord(who, i)}));
      return 0;
    };
  };

  const int b = test::StartChild(merger('b', target));
  const int status_a = test::RunInChild(merger('a', link));
  const int status_b = test::WaitChild(b);

  ASSERT_EQ(status_a, 0);
  ASSERT_EQ(status_b, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  std::multiset<std::string> lines;
  std::istringstream in(qm::test::ReadFile(target));
  for (std::string line; std::getline(in, line);) lines.insert(line);
  std::multiset<std::string> expected;
  for (int i = 0; i < kMerges; ++i) expected.insert({NumberedRecord('a', i), NumberedRecord('b', i)});
  EXPECT_EQ(lines, expected);
}

TEST(Replace, MergeWaitsForTheLockHolder) {
  qm::test::TempDir dir;
  const std::string path = dir / "data.txt";
  qm::test::WriteFile(path, A + "\n");
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  // Forked before the lock is taken: a child would otherwise inherit it.
  const int child = test::StartChild([&] {
    close(go[1]);
    char c;
    while (read(go[0], &c, 1) > 0) {
    }
    WriteToFile(path, test::Records({B}));
    return 0;
  });
  close(go[0]);

  // Stands for another run between its reading and its renaming.
  std::optional<Expected<platform::FileLock>> lock(platform::FileLock::Acquire(path + ".lock"));
  ASSERT_TRUE(*lock) << lock->error().text;
  const std::string seen = qm::test::ReadFile(path);
  close(go[1]);  // the child's merge starts
  EXPECT_TRUE(qm::test::WaitUntilBlockedOnALock(child)) << "the merge never waited for the lock";
  qm::test::WriteFile(path, seen + "other\n");
  lock.reset();

  EXPECT_EQ(test::WaitChild(child), 0);
  EXPECT_EQ(qm::test::ReadFile(path), A + "\nother\n" + B + "\n");
}

}  // namespace
}  // namespace qm::datafile
