#include "service/digest_pool.h"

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
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

class DigestPoolTest : public ::testing::Test {
 protected:
  // A file of `size` bytes whose content depends on `seed`; returns its path.
  std::string File(const std::string& name, std::size_t size, char seed) {
    std::string content(size, seed);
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
    const std::size_t size = i % 3 == 0 ? 300 * 1024 : i % 3 == 1 ? 100 : kDigestAheadFrom;
    jobs.push_back({tag++, File("f" + std::to_string(i), size, static_cast<char>('a' + i))});
  }
  std::filesystem::create_directory(dir_ / "folder");
  jobs.push_back({tag++, dir_ / "folder"});
  jobs.push_back({tag++, dir_ / "missing"});
  jobs.push_back({tag++, File("empty", 0, 'x')});

  std::map<std::size_t, std::string> path_of;
  for (const auto& job : jobs) path_of[job.tag] = job.path;
  DigestPool pool(jobs, 4, 2);
  std::map<std::size_t, int> seen;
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
  EXPECT_GE(pool.threads_started(), 1u);
  EXPECT_LE(pool.threads_started(), 2u);
}

TEST_F(DigestPoolTest, SmallFilesArePreparedInOrderWithoutThreads) {
  std::vector<DigestPool::Job> jobs;
  for (std::size_t i = 0; i < 8; ++i) jobs.push_back({i, File("s" + std::to_string(i), 1024, 'q')});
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

TEST_F(DigestPoolTest, ThreadsNeverOutnumberTheFilesAllowedAhead) {
  std::vector<DigestPool::Job> jobs;
  for (std::size_t i = 0; i < 6; ++i) jobs.push_back({i, File("l" + std::to_string(i), 64 * 1024, 'l')});
  DigestPool pool(jobs, 1, 8);
  std::size_t count = 0;
  while (pool.Next()) ++count;
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(pool.threads_started(), 1u);
}

TEST_F(DigestPoolTest, KeepsFewFilesOpenAndClosesThoseNeverTaken) {
  std::vector<DigestPool::Job> jobs;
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
    first.reset();
    EXPECT_LE(OpenDescriptors(), before + 1 + 3);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace qm::service
