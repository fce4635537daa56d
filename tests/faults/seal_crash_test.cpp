// A sealed write of the data file killed at each of its renames: the pending
// seal's, the data file's, the seal's. Whatever step the crash cut, the next
// check finds the seal holding or the write recognisably interrupted, never
// a tampered data file.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e/e2e_fixture.h"

namespace qm::faults {
namespace {

using e2e::Records;
using e2e::Screen;

struct CrashCase {
  std::string name;
  std::string plan;   // QM_DIE_AT_RENAME
  bool new_records;   // the data file holds the new record afterwards
  bool interrupted;   // the check reports the interrupted write
};

void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.name; }

class SealCrash : public e2e::E2E, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(SealCrash, IsRecognisedAsACrashNotAsTampering) {
  const CrashCase& c = GetParam();
  WriteConfig(1, "sealDataFile: true\nfailureExitStatus: 4\n");
  const auto a = File("a.txt", "alpha");
  const auto b = File("b.txt", "beta");
  ASSERT_EQ(Quill({"signOne", "-p", a}).status, 0);
  const std::string before = test::ReadFile(DataFile());

  std::string asan_options = "verify_asan_link_order=0";
  if (const char* given = std::getenv("ASAN_OPTIONS"); given != nullptr && *given != '\0') {
    asan_options = std::string(given) + ":" + asan_options;
  }
  const auto killed = Quill({"signOne", "-p", b}, {{"LD_PRELOAD", QM_DIE_AT_RENAME_LIBRARY},
                                                   {"QM_DIE_AT_RENAME", c.plan},
                                                   {"ASAN_OPTIONS", asan_options}});
  ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
  if (!c.new_records) EXPECT_EQ(test::ReadFile(DataFile()), before);
  else EXPECT_EQ(Records(DataFile()).size(), 2u);

  const auto r = Quill({"list"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string listed = c.new_records ? a + "\n" + b + "\n" : a + "\n";
  const std::string note = "time=T level=info msg=\"数据文件上次写入时在封签完成前中断，采用其新封签\"\n";
  EXPECT_EQ(Screen(r.out), (c.interrupted ? note : "") + "以下文件已进行过签名:\n" + listed);
  // The seal now holds without the note: the check made the pending seal the seal.
  const auto again = Quill({"verifySigned"});
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(again.out.find("失败原因"), std::string::npos) << again.out;
}

INSTANTIATE_TEST_SUITE_P(Renames, SealCrash,
                         ::testing::Values(CrashCase{"pending_seal_not_in_place", "before:1", false, false},
                                           CrashCase{"pending_seal_in_place", "after:1", false, false},
                                           CrashCase{"data_file_replaced", "after:2", true, true},
                                           CrashCase{"seal_replaced", "after:3", true, false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qm::faults
