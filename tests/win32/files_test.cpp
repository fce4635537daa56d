// The Windows file layer: what a look-up's error code means, directories,
// and replacing a data file that is still open.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "base/error.h"
#include "datafile/data_file.h"
#include "platform/platform.h"
#include "platform/win32_text.h"
#include "support/test_support.h"

namespace qm {
namespace {

struct CodeCase {
  const char* name;
  unsigned long code;
  bool not_found;
};

class NotFoundCodes : public ::testing::TestWithParam<CodeCase> {};

// Only these three codes cost a file its record in the prune; a share that
// is away or a refused name keeps it.
TEST_P(NotFoundCodes, OnlyTheThreeNotFoundCodesCount) {
  EXPECT_EQ(platform::win32::IsNotFound(GetParam().code), GetParam().not_found);
}

INSTANTIATE_TEST_SUITE_P(Codes, NotFoundCodes,
                         ::testing::Values(CodeCase{"FileNotFound", ERROR_FILE_NOT_FOUND, true},
                                           CodeCase{"PathNotFound", ERROR_PATH_NOT_FOUND, true},
                                           CodeCase{"BadNetPath", ERROR_BAD_NETPATH, true},
                                           CodeCase{"BadNetName", ERROR_BAD_NET_NAME, false},
                                           CodeCase{"InvalidName", ERROR_INVALID_NAME, false},
                                           CodeCase{"AccessDenied", ERROR_ACCESS_DENIED, false},
                                           CodeCase{"NotReady", ERROR_NOT_READY, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QueryPath, AnInvalidNameIsNotCountedAsMissing) {
  test::TempDir dir;
  EXPECT_EQ(platform::QueryPath(dir / "a<b.txt"), platform::PathState::kUnknown);
  EXPECT_EQ(platform::QueryPath(dir / "gone.txt"), platform::PathState::kNotFound);
  EXPECT_EQ(platform::QueryPath(dir / "no/gone.txt"), platform::PathState::kNotFound);
}

// signOne tells a folder from an unreadable file by opening it first.
TEST(OpenFile, ADirectoryOpensForReadingAndIsTold) {
  test::TempDir dir;
  std::FILE* file = platform::OpenFile(dir.path(), "rb");
  ASSERT_NE(file, nullptr) << platform::LastErrorText();
  const Expected<bool> directory = platform::IsDirectory(file);
  ASSERT_TRUE(directory) << directory.error().text;
  EXPECT_TRUE(*directory);
  std::fclose(file);
}

TEST(OpenFile, ADirectoryDoesNotOpenForWriting) {
  test::TempDir dir;
  EXPECT_EQ(platform::OpenFile(dir.path(), "r+b"), nullptr);
}

// Another run reading the data file holds it open for a moment: the merge's
// rename waits for it instead of failing.
TEST(ReplaceFile, AMergeWaitsForAReaderThatHoldsTheDataFile) {
  test::TempDir dir;
  const std::string path = dir / "data.txt";
  test::WriteFile(path, "2024.01.02 03:04:05\told.txt\tc2ln\t\n");
  std::FILE* reader = platform::OpenFile(path, "rb");
  ASSERT_NE(reader, nullptr);
  std::thread release([reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::fclose(reader);
  });
  EXPECT_NO_THROW(datafile::WriteToFile(path, {datafile::Record{"2024.01.02 03:04:06", "new.txt", "bmV3"}}));
  release.join();
  EXPECT_EQ(test::ReadFile(path), "2024.01.02 03:04:05\told.txt\tc2ln\t\n2024.01.02 03:04:06\tnew.txt\tbmV3\t\n");
}

// verifySigned holds the data file open through its prune.
TEST(ReplaceFile, ThePruneReplacesTheDataFileItsHandleHolds) {
  test::TempDir dir;
  const std::string path = dir / "data.txt";
  const std::string kept = dir / "kept.txt";
  test::WriteFile(kept, "k");
  test::WriteFile(path, "2024.01.02 03:04:05\t" + kept + "\tc2ln\t\n2024.01.02 03:04:05\t" + (dir / "gone.txt") +
                            "\tc2ln\t\n");
  auto handle = datafile::DataFileHandle::Open(path);
  ASSERT_TRUE(handle) << handle.error().text;
  const datafile::Pruned pruned = datafile::GetSignedInfo(*handle);
  ASSERT_TRUE(pruned.records) << pruned.records.error().text;
  EXPECT_EQ(pruned.records->size(), 1u);
  EXPECT_EQ(pruned.removed_paths, std::vector<std::string>{dir / "gone.txt"});
  EXPECT_EQ(test::ReadFile(path), "2024.01.02 03:04:05\t" + kept + "\tc2ln\t\n");
  EXPECT_NE(handle->file(), nullptr);  // follows the new file
}

}  // namespace
}  // namespace qm
