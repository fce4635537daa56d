// The Windows file layer: what a look-up's error code means, directories,
// and replacing a data file that is still open.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "base/error.h"
#include "datafile/data_file.h"
#include "logging/logger.h"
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

// The root whose reach decides whether a not-found answer means a deleted
// file or a drive or share that is away.
TEST(PathRoot, DriveAndShareRoots) {
  struct Case {
    const char* path;
    const char* root;
  };
  const Case cases[] = {
      {"C:\\docs\\a.txt", "C:\\"},
      {"q:/docs/a.txt", "q:\\"},
      {"Q:a.txt", "Q:\\"},
      {"\\\\server\\share\\docs\\a.txt", "\\\\server\\share\\"},
      {"//server/share/a.txt", "\\\\server\\share\\"},
      {"\\\\server\\share", "\\\\server\\share\\"},
      {"\\\\?\\C:\\docs\\a.txt", "\\\\?\\C:\\"},
      {"\\\\?\\UNC\\server\\share\\a.txt", "\\\\?\\UNC\\server\\share\\"},
      {"\\\\server", ""},
      {"\\\\server\\", ""},
      {"docs\\a.txt", ""},
      {"\\docs\\a.txt", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::win32::PathRoot(c.path), c.root) << c.path;
}

// Only a root that answers may call a file gone.
TEST(LookupFailure, NotFoundCountsOnlyWhereTheRootIsThere) {
  struct Case {
    unsigned long code;
    bool root_reachable;
    platform::PathState state;
  };
  using platform::PathState;
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, true, PathState::kNotFound},   {ERROR_PATH_NOT_FOUND, true, PathState::kNotFound},
      {ERROR_BAD_NETPATH, true, PathState::kNotFound},      {ERROR_FILE_NOT_FOUND, false, PathState::kUnreachable},
      {ERROR_PATH_NOT_FOUND, false, PathState::kUnreachable}, {ERROR_BAD_NETPATH, false, PathState::kUnreachable},
      {ERROR_ACCESS_DENIED, true, PathState::kUnknown},     {ERROR_ACCESS_DENIED, false, PathState::kUnknown},
      {ERROR_BAD_NET_NAME, false, PathState::kUnknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::win32::LookupFailure(c.code, c.root_reachable), c.state)
        << c.code << (c.root_reachable ? " root there" : " root away");
  }
}

// A drive letter that no drive is mapped to, as for a task that runs under
// another logon; "" when every letter is taken.
std::string UnmappedDrive() {
  const DWORD drives = GetLogicalDrives();
  for (char letter = 'Y'; letter >= 'D'; --letter) {
    if ((drives & (1u << (letter - 'A'))) == 0) return std::string(1, letter) + ":";
  }
  return "";
}

TEST(QueryPath, AFileOnADriveThatIsNotMappedIsNotCountedAsMissing) {
  const std::string drive = UnmappedDrive();
  if (drive.empty()) GTEST_SKIP() << "every drive letter is mapped";
  EXPECT_EQ(platform::QueryPath(drive + "\\docs\\a.txt"), platform::PathState::kUnreachable);
  test::TempDir dir;
  EXPECT_EQ(platform::QueryPath(dir / "docs/a.txt"), platform::PathState::kNotFound);
}

// The prune keeps the record of a file on a drive that is away and names it,
// so that verifySigned can fail it with a reason instead of dropping it.
TEST(ReplaceFile, ThePruneKeepsTheRecordsOfADriveThatIsAway) {
  const std::string drive = UnmappedDrive();
  if (drive.empty()) GTEST_SKIP() << "every drive letter is mapped";
  test::TempDir dir;
  const std::string path = dir / "data.txt";
  const std::string away = drive + "\\docs\\a.txt";
  const std::string content = "2024.01.02 03:04:05\t" + away + "\tc2ln\t\n2024.01.02 03:04:05\t" + (dir / "gone.txt") +
                              "\tc2ln\t\n";
  test::WriteFile(path, content);
  auto handle = datafile::DataFileHandle::Open(path);
  ASSERT_TRUE(handle) << handle.error().text;
  const datafile::Pruned pruned = datafile::GetSignedInfo(*handle);
  ASSERT_TRUE(pruned.records) << pruned.records.error().text;
  EXPECT_EQ(pruned.records->count(away), 1u);
  EXPECT_EQ(pruned.unreachable_paths, std::vector<std::string>{away});
  EXPECT_EQ(pruned.removed_paths, std::vector<std::string>{dir / "gone.txt"});
  handle->Close();
  EXPECT_EQ(test::ReadFile(path), "2024.01.02 03:04:05\t" + away + "\tc2ln\t\n");
}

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
  std::atomic<bool> released{false};
  std::thread release([reader, &released] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    released = true;
    std::fclose(reader);
  });
  EXPECT_NO_THROW(datafile::WriteToFile(path, {datafile::Record{"2024.01.02 03:04:06", "new.txt", "bmV3"}}));
  // The rename can only have happened once the reader let go.
  EXPECT_TRUE(released) << "the merge replaced the data file while a reader held it";
  release.join();
  EXPECT_EQ(test::ReadFile(path), "2024.01.02 03:04:05\told.txt\tc2ln\t\n2024.01.02 03:04:06\tnew.txt\tbmV3\t\n");
}

// A backup or virus scanner holds the data file without delete sharing: the
// rename cannot happen, and the new content stays whole under the name the
// error line gives, where the next run leaves it.
TEST(ReplaceFile, AFailedReplaceKeepsTheNewContentUnderTheNameItGives) {
  test::TempDir dir;
  const std::string path = dir / "data.txt";
  const std::string old_record = "2024.01.02 03:04:05\told.txt\tc2ln\t\n";
  const std::string new_record = "2024.01.02 03:04:06\tnew.txt\tbmV3\t\n";
  test::WriteFile(path, old_record);
  const HANDLE holder = CreateFileW(platform::win32::Widen(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const std::string log_path = dir / "log.txt";
  std::FILE* log = platform::OpenFile(log_path, "wb");
  ASSERT_NE(log, nullptr);
  logging::SetOutput(log);
  std::string stop;
  try {
    datafile::WriteToFile(path, {datafile::Record{"2024.01.02 03:04:06", "new.txt", "bmV3"}});
  } catch (const Stop& s) {
    stop = s.what();
  }
  logging::SetOutput(nullptr);
  std::fclose(log);
  CloseHandle(holder);
  EXPECT_EQ(stop, "data文件写入失败");
  EXPECT_EQ(test::ReadFile(path), old_record);
  std::vector<std::string> temps;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tmp-") != std::string::npos) temps.push_back(dir / name);
  }
  ASSERT_EQ(temps.size(), 1u);
  EXPECT_EQ(test::ReadFile(temps[0]), old_record + new_record);
  const std::string named = "；新内容完整保留在" + temps[0];
  std::string logged;
  for (char c : named) {  // the log line doubles backslashes
    if (c == '\\') logged.push_back(c);
    logged.push_back(c);
  }
  const std::string logged_text = test::ReadFile(log_path);
  EXPECT_NE(logged_text.find(logged + "\"\n"), std::string::npos) << logged_text;

  datafile::WriteToFile(path, {datafile::Record{"2024.01.02 03:04:07", "later.txt", "bGF0ZXI="}});
  EXPECT_TRUE(std::filesystem::exists(temps[0])) << "it holds a record the data file lacks";
}

// Runs that name the data file by a link and by its own name lock and
// replace the same file.
TEST(ResolveLink, ALinkResolvesToTheFileItNames) {
  test::TempDir dir;
  const std::string target = dir / "store/data.txt";
  const std::string link = dir / "data.txt";
  test::WriteFile(target, "");
  if (!CreateSymbolicLinkW(platform::win32::Widen(link).c_str(), platform::win32::Widen(target).c_str(),
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "no symbolic link here: " << platform::win32::SystemText(GetLastError());
  }
  // Wine 8 answers success and makes nothing.
  const DWORD attributes = GetFileAttributesW(platform::win32::Widen(link).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "the system made no symbolic link";
  }
  const std::string resolved = platform::ResolveLink(link);
  EXPECT_NE(resolved, link);
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::u8path(resolved), std::filesystem::u8path(target))) << resolved;
  EXPECT_EQ(platform::ResolveLink(target), target);

  datafile::WriteToFile(link, {datafile::Record{"2024.01.02 03:04:06", "new.txt", "bmV3"}});
  EXPECT_EQ(test::ReadFile(target), "2024.01.02 03:04:06\tnew.txt\tbmV3\t\n");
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
