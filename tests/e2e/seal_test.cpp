// sealDataFile and pruneMissing end to end: the seal of the data file made
// and checked through the development service, and records of vanished files
// kept as failures.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/e2e_fixture.h"

namespace qm::e2e {
namespace {

using nlohmann::json;

// The audit messages about `file` among `messages`, parsed.
std::vector<json> AuditOf(const std::vector<std::string>& messages, const std::string& file) {
  std::vector<json> found;
  for (const std::string& message : messages) {
    json parsed = json::parse(message, nullptr, false);
    if (!parsed.is_discarded() && parsed.value("File", "") == file) found.push_back(std::move(parsed));
  }
  return found;
}

// The text of the line after "<header>\n" in `screen`, or "" when absent.
std::string LineAfter(const std::string& screen, const std::string& header) {
  const std::size_t at = screen.find(header + "\n");
  if (at == std::string::npos) return "";
  const std::size_t start = at + header.size() + 1;
  return screen.substr(start, screen.find('\n', start) - start);
}

class Seal : public E2E {
 protected:
  Seal() { WriteConfig(1, "sealDataFile: true\nfailureExitStatus: 4\n"); }
  std::string SealFile() const { return DataFile() + ".seal"; }
  std::string PendingFile() const { return DataFile() + ".seal.pending"; }
  bool Exists(const std::string& path) const { return std::filesystem::exists(test::Local(path)); }
};

TEST_F(Seal, EveryWriteIsSealedAndAnUntouchedFileChecksClean) {
  const auto a = File("tree/a.txt", "alpha");
  const auto b = File("tree/b.txt", "beta");
  ASSERT_EQ(Quill({"signDir", "-p", Path("tree")}).status, 0);
  // The two files, then the data file's digest.
  const json signed_requests = service_.Requests();
  ASSERT_EQ(signed_requests.size(), 3u) << signed_requests.dump();
  EXPECT_NE(signed_requests[2]["body"].get<std::string>().find(Sm3Base64(test::ReadFile(DataFile()))),
            std::string::npos)
      << signed_requests[2].dump();
  const std::string seal = test::ReadFile(SealFile());
  EXPECT_EQ(seal.substr(0, seal.find('\n')), "digest=" + Sm3Base64(test::ReadFile(DataFile())));
  EXPECT_FALSE(Exists(PendingFile()));
  (void)Audit(2);

  // Clean: the screens are those of a run without the key; one round trip more.
  const std::vector<std::pair<std::vector<std::string>, std::string>> runs = {
      {{"list"}, "以下文件已进行过签名:\n" + a + "\n" + b + "\n"},
      {{"verifyDir", "-p", Path("tree")},
       "根据配置文件，" + Path("tree") + " 文件夹内匹配的文件有2个\n" + Path("tree") +
           " 文件夹内需要验签的文件有2个\n验签 100% " + FullBar() + " (2/2)\n耗时D\n成功2个,失败0个\n\n"},
      {{"verifySigned"}, DataFile() + " 文件夹内有2个已签名文件记录可以验签\n验签 100% " + FullBar() +
                             " (2/2)\n耗时D\n成功2个,失败0个\n\n"},
  };
  for (const auto& [args, screen] : runs) {
    service_.Reset();
    const auto r = Quill(args);
    EXPECT_EQ(r.status, 0) << args[0] << r.out << r.err;
    EXPECT_EQ(Screen(r.out), screen) << args[0];
    EXPECT_EQ(service_.Requests().size(), args[0] == "list" ? 1u : args[0] == "verifySigned" ? 4u : 3u)
        << args[0] << service_.Requests().dump();
  }
  EXPECT_TRUE(AuditOf(Audit(4), DataFile()).empty());
}

// Each kind of editing by hand is found by every command that reads the data
// file: the data file failed first in red, audited, counted, and the failure
// exit status.
enum class Edit { kRecordRemoved, kLineChanged, kSealRemoved, kOlderSeal };

struct EditCase {
  std::string name;
  Edit edit;
  std::string reason;  // the start of the failure's reason
};

void PrintTo(const EditCase& c, std::ostream* out) { *out << c.name; }

class SealEdits : public Seal, public ::testing::WithParamInterface<EditCase> {};

TEST_P(SealEdits, AreReportedByEveryCommandThatReadsTheDataFile) {
  const EditCase& c = GetParam();
  const auto a = File("tree/a.txt", "alpha");
  const auto b = File("tree/b.txt", "beta");
  const std::string list = File("list.txt", a + "\n" + b + "\n");
  ASSERT_EQ(Quill({"signOne", "-p", a}).status, 0);
  const std::string older_seal = test::ReadFile(SealFile());
  ASSERT_EQ(Quill({"signOne", "-p", b}).status, 0);
  (void)Audit(2);
  const std::string data = test::ReadFile(DataFile());
  const std::size_t second_line = data.find('\n') + 1;
  switch (c.edit) {
    case Edit::kRecordRemoved: test::WriteFile(DataFile(), data.substr(0, second_line)); break;
    // A time changed: every record still verifies, only the seal can tell.
    case Edit::kLineChanged: test::WriteFile(DataFile(), "2020" + data.substr(4)); break;
    case Edit::kSealRemoved: std::filesystem::remove(test::Local(SealFile())); break;
    case Edit::kOlderSeal: test::WriteFile(SealFile(), older_seal); break;
  }
  const std::size_t records = Records(DataFile()).size();

  // verifySigned last: its prune seals the file as it then is.
  const std::vector<std::vector<std::string>> commands = {
      {"list"}, {"verifyDir", "-p", Path("tree")}, {"verifyList", "--path", list}, {"verifySigned"}};
  for (const auto& args : commands) {
    const auto r = Quill(args);
    EXPECT_EQ(r.status, 4) << args[0] << r.out << r.err;
    const std::string screen = Screen(r.out);
    const std::string red = DataFile() + "\t失败原因：" + c.reason;
    if (args[0] == "list") {
      EXPECT_EQ(screen.rfind(red, 0), 0u) << "the failure comes before the list\n" << screen;
    } else {
      EXPECT_EQ(LineAfter(screen, "以下为验签失败文件及失败原因").rfind(red, 0), 0u) << args[0] << "\n" << screen;
      EXPECT_NE(screen.find("成功" + std::to_string(records) + "个,失败1个"), std::string::npos) << args[0] << screen;
    }
    const std::size_t audited = args[0] == "list" ? 1 : 1 + records;
    const auto about_data_file = AuditOf(Audit(audited), DataFile());
    ASSERT_EQ(about_data_file.size(), 1u) << args[0];
    EXPECT_EQ(about_data_file[0]["Result"], "验签失败");
    EXPECT_EQ(about_data_file[0]["Reason"].get<std::string>().rfind(c.reason, 0), 0u) << about_data_file[0].dump();
  }
  // The records themselves were verified all the same, and verifySigned
  // sealed what it wrote: the next check is clean.
  EXPECT_EQ(Quill({"list"}).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, SealEdits,
                         ::testing::Values(EditCase{"record_removed", Edit::kRecordRemoved, "数据文件与其封签不符"},
                                           EditCase{"line_changed", Edit::kLineChanged, "数据文件与其封签不符"},
                                           EditCase{"seal_removed", Edit::kSealRemoved, "数据文件没有封签"},
                                           EditCase{"older_seal_put_back", Edit::kOlderSeal, "数据文件与其封签不符"}),
                         [](const auto& info) { return info.param.name; });

// A write cut off between replacing the data file and replacing the seal
// leaves the new content with its pending seal: accepted, not tampering.
TEST_F(Seal, DataFileMatchingThePendingSealIsAnInterruptedWrite) {
  const auto a = File("a.txt", "alpha");
  const auto b = File("b.txt", "beta");
  ASSERT_EQ(Quill({"signOne", "-p", a}).status, 0);
  const std::string first_seal = test::ReadFile(SealFile());
  ASSERT_EQ(Quill({"signOne", "-p", b}).status, 0);
  const std::string second_seal = test::ReadFile(SealFile());
  test::WriteFile(PendingFile(), second_seal);
  test::WriteFile(SealFile(), first_seal);

  const auto r = Quill({"list"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Screen(r.out), "time=T level=info msg=\"数据文件上次写入时在封签完成前中断，采用其新封签\"\n以下文件已进行过签名:\n" +
                               a + "\n" + b + "\n");
  EXPECT_EQ(test::ReadFile(SealFile()), second_seal);
  EXPECT_FALSE(Exists(PendingFile()));

  // A pending seal is trusted only as far as the service confirms it.
  const std::string data = test::ReadFile(DataFile());
  const std::string forged = "digest=" + Sm3Base64(data) + "\nsignature=" +
                             first_seal.substr(first_seal.find("signature=") + 10);
  test::WriteFile(PendingFile(), forged);
  test::WriteFile(SealFile(), first_seal);
  const auto refused = Quill({"list"});
  EXPECT_EQ(refused.status, 4) << refused.out;
  EXPECT_EQ(Screen(refused.out).rfind(DataFile() + "\t失败原因：数据文件的封签未通过验签", 0), 0u) << refused.out;
}

// A seal the service would not make keeps the records; the stale seal is
// reported until a write seals again.
TEST_F(Seal, SealThatCannotBeMadeKeepsTheRecordsAndIsReportedUntilResealed) {
  const auto a = File("a.txt", "alpha");
  const auto b = File("b.txt", "beta");
  ASSERT_EQ(Quill({"signOne", "-p", a}).status, 0);
  service_.Next({{"count", 1}});  // b itself is signed
  service_.Next({{"status", 500}, {"body", "{}"}});
  const auto r = Quill({"signOne", "-p", b});
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_NE(r.out.find("level=error msg=\"数据文件封签失败："), std::string::npos) << r.out;
  EXPECT_NE(Screen(r.out).find(b + " 签名成功"), std::string::npos) << r.out;
  EXPECT_EQ(Records(DataFile()).size(), 2u);
  EXPECT_FALSE(Exists(PendingFile()));

  const auto stale = Quill({"list"});
  EXPECT_EQ(stale.status, 4);
  EXPECT_EQ(Screen(stale.out).rfind(DataFile() + "\t失败原因：数据文件与其封签不符", 0), 0u) << stale.out;
  EXPECT_EQ(Quill({"verifySigned"}).status, 4);
  EXPECT_EQ(Quill({"list"}).status, 0);
}

// Without the key nothing of the seal exists and an edited data file is
// taken as it is: the screens and requests of before.
TEST_F(E2E, WithoutSealDataFileNoSealIsMadeOrChecked) {
  WriteConfig(1, "failureExitStatus: 4\n");
  const auto a = File("a.txt", "alpha");
  const auto b = File("b.txt", "beta");
  ASSERT_EQ(Quill({"signList", "--path", File("list.txt", a + "\n" + b + "\n")}).status, 0);
  EXPECT_EQ(service_.Requests().size(), 2u);
  const std::string data = test::ReadFile(DataFile());
  test::WriteFile(DataFile(), data.substr(0, data.find('\n') + 1));
  service_.Reset();

  const auto listed = Quill({"list"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, "以下文件已进行过签名:\n" + a + "\n");
  const auto verified = Quill({"verifySigned"});
  EXPECT_EQ(verified.status, 0);
  EXPECT_EQ(Screen(verified.out), DataFile() + " 文件夹内有1个已签名文件记录可以验签\n验签 100% " + FullBar() +
                                      " (1/1)\n耗时D\n成功1个,失败0个\n\n");
  EXPECT_EQ(service_.Requests().size(), 1u);
  for (const std::string suffix : {".seal", ".seal.pending"}) {
    EXPECT_FALSE(std::filesystem::exists(test::Local(DataFile() + suffix))) << suffix;
  }
}

// pruneMissing: false keeps the record of a vanished file as a failure.
TEST_F(E2E, PruneMissingFalseKeepsTheRecordAsAFailure) {
  WriteConfig(1, "pruneMissing: false\nfailureExitStatus: 4\n");
  const auto kept = File("kept.txt", "kept");
  const auto gone = File("gone.txt", "gone");
  ASSERT_EQ(Quill({"signList", "--path", File("list.txt", kept + "\n" + gone + "\n")}).status, 0);
  (void)Audit(2);
  const std::string data = test::ReadFile(DataFile());
  std::filesystem::remove(test::Local(gone));
  service_.Reset();

  const auto r = Quill({"verifySigned"});
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  const std::string screen = Screen(r.out);
  EXPECT_EQ(screen.find("文件不存在，删除对应签名数据记录"), std::string::npos) << screen;
  EXPECT_EQ(screen.rfind(DataFile() + " 文件夹内有2个已签名文件记录可以验签\n", 0), 0u) << screen;
  EXPECT_NE(screen.find("成功1个,失败1个\n以下为验签失败文件及失败原因\n" + gone + "\t失败原因：文件不存在，签名记录已保留\n"),
            std::string::npos)
      << screen;
  EXPECT_EQ(test::ReadFile(DataFile()), data);
  EXPECT_EQ(service_.Requests().size(), 1u) << "no round trip for the missing file";
  const auto about_gone = AuditOf(Audit(2), gone);
  ASSERT_EQ(about_gone.size(), 1u);
  EXPECT_EQ(about_gone[0]["Result"], "验签失败");
  EXPECT_EQ(about_gone[0]["Reason"], "文件不存在，签名记录已保留");
}

}  // namespace
}  // namespace qm::e2e
