// Names and signatures that a record line cannot hold. A path with a TAB, CR
// or LF would split its record or forge one for another path, so it is
// refused before any request; the signature checks are in
// service_faults_test.cpp.
#include <filesystem>

#include "faults/faults_fixture.h"

namespace qm::faults {
namespace {

const std::string kRefused = " 路径含有制表符或换行符，无法记录";

struct BadName {
  std::string name;
  std::string file_name;  // sorts before "fine.txt", so it is handled first
};

void PrintTo(const BadName& c, std::ostream* out) { *out << c.name; }

class UnrecordablePaths : public Faults, public ::testing::WithParamInterface<BadName> {};

TEST_P(UnrecordablePaths, AreRefusedBeforeAnyRequestAndTheRestIsRecorded) {
  const std::string bad = File("tree/" + GetParam().file_name, "x");
  const std::string fine = File("tree/fine.txt", "y");
  test::WriteFile(DataFile(), kOldRecord);
  const auto r = Quill({"signDir", "-p", Path("tree")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string screen = e2e::Screen(r.out);
  EXPECT_NE(screen.find("成功1个,失败1个\n"), std::string::npos) << screen;
  EXPECT_NE(r.out.find(bad + "\t失败原因：" + bad + kRefused + "\n"), std::string::npos) << r.out;

  const auto requests = service_.Requests();
  EXPECT_EQ(requests.size(), 1u) << requests.dump();
  // Had the refused file been audited, its message would have come first.
  const auto audit = AuditJson(1);
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].at("File"), fine);
  ExpectOldRecordAnd({fine});
}

INSTANTIATE_TEST_SUITE_P(
    Mends, UnrecordablePaths,
    ::testing::Values(BadName{"Tab", "bad\tname.txt"}, BadName{"CarriageReturn", "bad\rname.txt"},
                      BadName{"LineFeed", "bad\nname.txt"},
                      // A folder whose name ends one record and starts a forged one
                      // for "/forged".
                      BadName{"ForgedRecord", "bad\n2026.01.01 00:00:00\t/forged\tRk9SR0VE\t"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Faults, SignOneRefusesAPathWithALineFeedAndRecordsNothing) {
  const std::string bad = File("bad\nname.txt", "x");
  const auto r = Quill({"signOne", "-p", bad});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("level=fatal"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(kRefused), std::string::npos) << r.out;
  EXPECT_EQ(service_.Requests().size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(test::Local(DataFile())));
}

}  // namespace
}  // namespace qm::faults
