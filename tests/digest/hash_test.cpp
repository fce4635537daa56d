#include "digest/hash.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace qm::digest {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File Open(const std::string& path) {
  File f(std::fopen(path.c_str(), "rb"));
  EXPECT_NE(f, nullptr) << path;
  return f;
}

std::string Hex(const Digest& d) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// OpenSSL's SM3 is an implementation independent of libgcrypt's.
Digest ReferenceSm3(const std::string& data) {
  Digest d{};
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), d.data(), &len, EVP_sm3(), nullptr), 1);
  EXPECT_EQ(len, d.size());
  return d;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

Digest HashOf(const std::string& path) {
  File f = Open(path);
  Expected<Digest> d = Hash(f.get());
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().text);
  return d ? *d : Digest{};
}

TEST(HashTest, StandardVectors) {
  struct Case {
    std::string name, content, hex;
  };
  std::string abcd16;
  for (int i = 0; i < 16; ++i) abcd16 += "abcd";
  const std::vector<Case> cases = {
      {"empty", "", "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b"},
      {"abc", "abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
      {"abcd x16", abcd16, "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir / c.name;
    test::WriteFile(path, c.content);
    EXPECT_EQ(Hex(HashOf(path)), c.hex) << c.name;
  }
}

// Sizes around the old 1 KiB block, around the read block, and a few MiB
// with an odd tail, so every way a read can end is crossed.
TEST(HashTest, MatchesIndependentSm3AtBlockBoundaries) {
  const std::vector<std::size_t> sizes = {0,          1,          1023,          1024,           1025,
                                          128 * 1024 - 1, 128 * 1024, 128 * 1024 + 1, 3 * 1024 * 1024 + 7};
  test::TempDir dir;
  for (std::size_t size : sizes) {
    const std::string content = RandomBytes(size, static_cast<unsigned>(size));
    const std::string path = dir / ("f" + std::to_string(size));
    test::WriteFile(path, content);
    EXPECT_EQ(Hex(HashOf(path)), Hex(ReferenceSm3(content))) << size << " bytes";
  }
}

TEST(HashTest, DigestsTheRestFromTheCurrentPosition) {
  test::TempDir dir;
  const std::string content = RandomBytes(5000, 7);
  test::WriteFile(dir / "f", content);
  File f = Open(dir / "f");
  ASSERT_EQ(std::fseek(f.get(), 1000, SEEK_SET), 0);
  Expected<Digest> d = Hash(f.get());
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(Hex(*d), Hex(ReferenceSm3(content.substr(1000))));
}

TEST(HashTest, ReadErrorGivesTheSystemsReason) {
  test::TempDir dir;
  // On Linux a directory opens for reading, and the first read fails.
  File f = Open(dir.path());
  Expected<Digest> d = Hash(f.get());
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().text, "Is a directory");
}

// The stop check is asked before every block: a digest that it gives up
// reads no further than the block it was in, and one that it lets run is
// the plain digest.
TEST(HashTest, StopCheckGivesTheDigestUpBetweenBlocks) {
  struct Case {
    const char* name;
    int stop_at_call;  // the call of the check that first says true; 0: never
    bool digested;
  };
  const std::vector<Case> cases = {
      {"never asked to stop", 0, true},
      {"stopped before the first block", 1, false},
      {"stopped after two blocks", 3, false},
  };
  test::TempDir dir;
  const std::string content = RandomBytes(4 * 1024 * 1024 + 3, 11);
  test::WriteFile(dir / "f", content);
  for (const Case& c : cases) {
    File f = Open(dir / "f");
    int calls = 0;
    const Expected<Digest> d = Hash(f.get(), [&] { return ++calls >= c.stop_at_call && c.stop_at_call > 0; });
    ASSERT_EQ(d.has_value(), c.digested) << c.name;
    if (c.digested) {
      EXPECT_EQ(Hex(*d), Hex(ReferenceSm3(content))) << c.name;
      continue;
    }
    EXPECT_EQ(calls, c.stop_at_call) << c.name;
    // Two blocks of 128 KiB read at most before the third check, from a file of 4 MiB.
    EXPECT_LE(std::ftell(f.get()), 2 * 128 * 1024) << c.name;
  }
}

// A batch digests the next file on a worker thread while a request is in
// flight; first use of the library from several threads must be safe too.
TEST(HashTest, ConcurrentCallsGiveCorrectDigests) {
  test::TempDir dir;
  constexpr int kThreads = 4;
  std::vector<std::string> contents;
  for (int i = 0; i < kThreads; ++i) {
    contents.push_back(RandomBytes(300 * 1024 + static_cast<std::size_t>(i), static_cast<unsigned>(100 + i)));
    test::WriteFile(dir / std::to_string(i), contents.back());
  }
  std::vector<Digest> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      File f(std::fopen((dir / std::to_string(i)).c_str(), "rb"));
      if (!f) return;
      Expected<Digest> d = Hash(f.get());
      if (d) results[static_cast<std::size_t>(i)] = *d;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(Hex(results[static_cast<std::size_t>(i)]), Hex(ReferenceSm3(contents[static_cast<std::size_t>(i)]))) << i;
  }
}

}  // namespace
}  // namespace qm::digest
