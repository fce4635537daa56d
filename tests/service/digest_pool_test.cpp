/*
 * Tests DigestPool, which takes jobs made of a tag and a path and returns them through repeated
 * Next calls. Each result carries the job's tag and a PreparedFile that must equal what Prepare
 * gives for that path. The constructor also takes a count of files allowed ahead, a limit on
 * threads and, optionally, a predicate marking files the caller will pass over. The tests compare
 * each result with a direct Prepare call and count how often each tag returns. They also read
 * threads_started and count entries in /proc/self/fd to bound how many files stay open.
 */
#include "service/digest_pool.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace qm::service {
namespace {

// Descriptors this process has open now.
std::size_t OpenDescriptors() {
  // Each entry is one open descriptor. The iterator's own descriptor is included in every call
  // alike, so differences between counts cancel it out.
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

class DigestPoolTest : public ::testing::Test {
 protected:
  // A file of `size` bytes whose content depends on `seed`; returns its path.
  std::string File(const std::string& name, std::size_t size, char seed) {
    std::string content(size, seed);
    // Every 997th byte is set to the seed plus its index, so the content is not one repeated byte.
    for (std::size_t i = 0; i < size; i += 997) content[i] = static_cast<char>(seed + i);
    const std::string path = dir_ / name;
    test::WriteFile(path, content);
    return path;
  }

  test::TempDir dir_;
};

TEST_F(DigestPoolTest, ReturnsEveryFileOnceAsPrepareWouldHaveIt) {
  std::vector<DigestPool::Job> jobs;
  std::size_t tag = 100;
  for (int i = 0; i < 12; ++i) {
    // Sizes cycle through three values, one of them exactly kDigestAheadFrom, so the pool meets
    // that boundary as well as files on either side.
    const std::size_t size = i % 3 == 0 ? 300 * 1024 : i % 3 == 1 ? 100 : kDigestAheadFrom;
    jobs.push_back({tag++, File("f" + std::to_string(i), size, static_cast<char>('a' + i))});
  }
  // A folder, a missing path and an empty file give outcomes other than an ordinary file's, and
  // these are compared the same way.
  std::filesystem::create_directory(dir_ / "folder");
  jobs.push_back({tag++, dir_ / "folder"});
  jobs.push_back({tag++, dir_ / "missing"});
  jobs.push_back({tag++, File("empty", 0, 'x')});

  std::map<std::size_t, std::string> path_of;
  // Tags start at 100 so they cannot be mistaken for job indexes; the map leads each returned tag
  // back to its path.
  for (const auto& job : jobs) path_of[job.tag] = job.path;
  DigestPool pool(jobs, 4, 2);
  std::map<std::size_t, int> seen;
  // Next returns nothing once every job has come back.
  while (std::optional<DigestPool::Ready> ready = pool.Next()) {
    ++seen[ready->tag];
    ASSERT_EQ(path_of.count(ready->tag), 1u);
    PreparedFile expected = Prepare(path_of[ready->tag]);
    EXPECT_EQ(ready->file.path(), expected.path());
    EXPECT_EQ(ready->file.stage(), expected.stage()) << expected.path();
    EXPECT_EQ(ready->file.digest(), expected.digest()) << expected.path();
    EXPECT_EQ(ready->file.error().text, expected.error().text);
  }
  EXPECT_EQ(seen.size(), jobs.size());
  for (const auto& [tag, times] : seen) EXPECT_EQ(times, 1) << tag;
  EXPECT_FALSE(pool.Next()) << "stays finished";
  // With at most 2 threads allowed, at least one is started for this mix.
  EXPECT_GE(pool.threads_started(), 1u);
  EXPECT_LE(pool.threads_started(), 2u);
}

TEST_F(DigestPoolTest, SmallFilesArePreparedInOrderWithoutThreads) {
  std::vector<DigestPool::Job> jobs;
  for (std::size_t i = 0; i < 8; ++i) jobs.push_back({i, File("s" + std::to_string(i), 1024, 'q')});
  // Eight 1 KiB files with eight allowed ahead and no thread argument: the pool prepares them on
  // the calling thread, in job order, and starts no thread.
  DigestPool pool(jobs, 8);
  for (std::size_t i = 0; i < 8; ++i) {
    std::optional<DigestPool::Ready> ready = pool.Next();
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->tag, i);
    EXPECT_EQ(ready->file.stage(), PreparedFile::Stage::kReady);
  }
  EXPECT_FALSE(pool.Next());
  EXPECT_EQ(pool.threads_started(), 0u);
}

// A long run of small files is shared with a worker where a core is to
// spare: every file still comes back once, digested as Prepare does it.
TEST_F(DigestPoolTest, ALongRunOfSmallFilesIsSharedWithAWorker) {
  std::vector<DigestPool::Job> jobs;
  // kShareSmallFrom + 40 small files, of 100 + i bytes each, make a run long enough to be shared.
  for (std::size_t i = 0; i < kShareSmallFrom + 40; ++i) {
    jobs.push_back({i, File("m" + std::to_string(i), 100 + i, static_cast<char>('a' + i % 26))});
  }
  for (const std::size_t ahead : {1u, 2u, 4u}) {
    SCOPED_TRACE(ahead);
    DigestPool pool(jobs, ahead, 2);
    std::map<std::size_t, int> seen;
    while (std::optional<DigestPool::Ready> ready = pool.Next()) {
      ++seen[ready->tag];
      ASSERT_EQ(ready->file.stage(), PreparedFile::Stage::kReady);
      EXPECT_EQ(ready->file.digest(), Prepare(jobs[ready->tag].path).digest()) << ready->tag;
    }
    EXPECT_EQ(seen.size(), jobs.size());
    for (const auto& [tag, times] : seen) EXPECT_EQ(times, 1) << tag;
    // With one file allowed ahead, no thread starts; with 2 or 4, exactly one worker starts.
    EXPECT_EQ(pool.threads_started(), ahead > 1 ? 1u : 0u);
  }
}

// Files the caller would pass over come back closed and marked, from
// whichever thread prepared them; the others stay open for their requests.
TEST_F(DigestPoolTest, FilesPassedOverComeBackClosed) {
  std::vector<DigestPool::Job> jobs;
  for (std::size_t i = 0; i < kShareSmallFrom + 40; ++i) jobs.push_back({i, File("p" + std::to_string(i), 64, 'p')});
  // Every path not ending in '7' is marked as passed over.
  const auto passed = [&](const PreparedFile& file) { return file.path().back() != '7'; };  // all but *7
  const std::size_t before = OpenDescriptors();
  std::vector<DigestPool::Ready> kept;
  {
    // The pool is destroyed at the closing brace, so the files it still held are closed before
    // descriptors are counted again.
    DigestPool pool(jobs, 4, 2, passed);
    while (std::optional<DigestPool::Ready> ready = pool.Next()) {
      EXPECT_EQ(ready->passed_over, passed(ready->file)) << ready->tag;
      if (!ready->passed_over) kept.push_back(std::move(*ready));
    }
  }
  const auto ends_in_7 = [](const DigestPool::Job& job) { return job.path.back() == '7'; };
  EXPECT_EQ(kept.size(), static_cast<std::size_t>(std::count_if(jobs.begin(), jobs.end(), ends_in_7)));
  // Afterwards only the kept files hold a descriptor, one per kept Ready, and passed-over files
  // hold none.
  EXPECT_EQ(OpenDescriptors(), before + kept.size());
}

TEST_F(DigestPoolTest, ThreadsNeverOutnumberTheFilesAllowedAhead) {
  std::vector<DigestPool::Job> jobs;
  for (std::size_t i = 0; i < 6; ++i) jobs.push_back({i, File("l" + std::to_string(i), 64 * 1024, 'l')});
  // Allowing one file ahead limits the pool to one thread, even though eight are permitted.
  DigestPool pool(jobs, 1, 8);
  std::size_t count = 0;
  while (pool.Next()) ++count;
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(pool.threads_started(), 1u);
}

TEST_F(DigestPoolTest, KeepsFewFilesOpenAndClosesThoseNeverTaken) {
  std::vector<DigestPool::Job> jobs;
  // Sixteen files of 256 KiB each, with three allowed ahead and at most two threads.
  for (std::size_t i = 0; i < 16; ++i) jobs.push_back({i, File("b" + std::to_string(i), 256 * 1024, 'b')});
  const std::size_t before = OpenDescriptors();
  {
    DigestPool pool(jobs, 3, 2);
    std::optional<DigestPool::Ready> first = pool.Next();
    ASSERT_TRUE(first);
    std::optional<DigestPool::Ready> second = pool.Next();
    ASSERT_TRUE(second);
    // The two taken, and no more than three prepared or being prepared ahead.
    EXPECT_LE(OpenDescriptors(), before + 2 + 3);
    // Dropping the first Ready closes its file, which lowers the bound by one.
    first.reset();
    EXPECT_LE(OpenDescriptors(), before + 1 + 3);
  }
  // Destroying the pool closes the files it prepared ahead that were never taken.
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace qm::service
