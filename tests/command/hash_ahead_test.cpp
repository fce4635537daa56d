/*
 * Checks HashAhead against real files on disk. Take(i, next) must hand back index i's PreparedFile
 * with its path and stage, and for readable files the Base64 SM3 digest that OpenSSL computes
 * independently. The caller names the next index it will take, so skipped paths are never
 * requested. Dropping a HashAhead after one Take must leave the process's count of open
 * descriptors unchanged.
 */
#include "command/hash_ahead.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>

#include "support/test_support.h"

namespace qm::command {
namespace {

using Stage = service::PreparedFile::Stage;

// The Base64 SM3 digest of `content` from OpenSSL, an implementation
// independent of the one under test.
std::string DigestOf(const std::string& content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(content.data(), content.size(), digest, &size, EVP_sm3(), nullptr), 1);
  // Base64 of n bytes needs 4*ceil(n/3) characters plus the NUL that EVP_EncodeBlock writes; for
  // SM3's 32 bytes that is 44 characters.
  unsigned char text[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  // The returned length leaves out the NUL.
  const int length = EVP_EncodeBlock(text, digest, static_cast<int>(size));
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

TEST(HashAhead, HandsOutEachFilePreparedInOrderAlsoWhenSkipping) {
  test::TempDir dir;
  std::vector<std::string> paths;
  std::vector<std::string> contents;
  // Sizes grow by 5000 bytes per index, from an empty file at 0 to 195000 bytes at 39, filled with
  // the letters a to z in turn.
  for (int i = 0; i < 40; ++i) {
    contents.push_back(std::string(static_cast<std::size_t>(i) * 5000, static_cast<char>('a' + i % 26)));
    paths.push_back(dir / ("f" + std::to_string(i)));
    test::WriteFile(paths.back(), contents.back());
  }
  paths[7] = dir / "missing";
  std::filesystem::create_directory(dir / "folder");
  paths[8] = dir / "folder";

  // Every third file is skipped, as a batch skips paths it will not send.
  const auto sent = [](std::size_t i) { return i % 3 != 2; };
  // Returns the next sent index after i, or paths.size() past the end; from 3 it gives 4, and from
  // 4 it gives 6 because 5 is skipped.
  const auto next_sent = [&](std::size_t i) {
    while (++i < paths.size() && !sent(i)) {
    }
    return i;
  };
  HashAhead ahead(paths);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!sent(i)) continue;
    // Passing the next sent index tells HashAhead which file to prepare after this one.
    service::PreparedFile file = ahead.Take(i, next_sent(i));
    EXPECT_EQ(file.path(), paths[i]);
    // A missing path or a directory is expected to come out refused, and no digest is checked for
    // it.
    if (i == 7 || i == 8) {
      EXPECT_EQ(file.stage(), Stage::kRefused) << i;
    } else {
      ASSERT_EQ(file.stage(), Stage::kReady) << i;
      EXPECT_EQ(file.digest(), DigestOf(contents[i])) << i;
    }
  }
}

// The iterator holds a descriptor of its own while counting, but it does so in both calls, so the
// comparison is unaffected.
std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator()));
}

TEST(HashAhead, StoppingEarlyClosesTheFileAhead) {
  test::TempDir dir;
  std::vector<std::string> paths = {dir / "a", dir / "b"};
  for (const auto& p : paths) test::WriteFile(p, "x");
  const std::size_t before = OpenDescriptors();
  {
    HashAhead ahead(paths);
    EXPECT_EQ(ahead.Take(0, 1).stage(), Stage::kReady);
  }  // file b was being prepared ahead and is never taken
  // Destroying HashAhead while b is being prepared must close b's descriptor.
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace qm::command
