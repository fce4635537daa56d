// skipUnchanged end to end: which files a second signing run sends to the
// service, what it records and audits, and what it prints.
#include <algorithm>
#include <filesystem>
#include <map>

#include "e2e/e2e_fixture.h"

namespace qm::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kFullBar = FullBar();

class Skip : public E2E {
 protected:
  // The record of each path in the data file, as whole lines.
  std::map<std::string, std::string> RecordLines() {
    std::map<std::string, std::string> lines;
    for (const auto& fields : Records(DataFile())) {
      if (fields.size() >= 3) lines[fields[1]] = fields[0] + "\t" + fields[1] + "\t" + fields[2];
    }
    return lines;
  }

  // The digests sent to the service since its last reset, in order.
  std::vector<std::string> SentDigests() {
    std::vector<std::string> digests;
    for (const auto& req : service_.Requests()) {
      digests.push_back(nlohmann::json::parse(req["body"].get<std::string>()).value("b64Data", ""));
    }
    return digests;
  }

  // The files of the audit messages that arrived since the last call; the
  // run has ended, so every message it sent is there already.
  std::vector<std::string> AuditedFiles() {
    std::vector<std::string> files;
    for (const auto& datagram : syslog_.Receive(1000, std::chrono::milliseconds(500))) {
      files.push_back(nlohmann::json::parse(datagram.substr(datagram.find(": {") + 2)).value("File", ""));
    }
    return files;
  }

  test::RunResult SignTree() { return Quill({"signDir", "-p", Path("tree")}); }

  std::string IndexFile() const { return test::Local(DataFile() + ".state"); }
};

struct ModeCase {
  std::string name;
  std::string config;         // YAML lines besides skipUnchanged's
  std::string mode;
  bool signs_changed;         // the changed file is signed again
  std::string skipped_line;   // the report's line of the second run
};

void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

class SkipModes : public Skip, public ::testing::WithParamInterface<ModeCase> {};

// A second run over a tree of an unchanged, a changed and a new file.
TEST_P(SkipModes, SecondRunSendsOnlyWhatTheModeSigns) {
  const ModeCase& c = GetParam();
  WriteConfig(1, "skipUnchanged: " + c.mode + "\nreportFile: \"" + Path("runs.ndjson") + "\"\n" + c.config);
  const auto same = File("tree/same.txt", "same");
  const auto changed = File("tree/changed.txt", "before");
  ASSERT_EQ(SignTree().status, 0);
  EXPECT_TRUE(fs::exists(IndexFile()));
  const auto first = RecordLines();
  ASSERT_EQ(first.size(), 2u);
  AuditedFiles();
  service_.Reset();

  File("tree/changed.txt", "after, and longer");
  const auto added = File("tree/new.txt", "new");
  const auto r = SignTree();
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  std::vector<std::string> want_sent{Sm3Base64("new")};
  std::vector<std::string> want_audited{added};
  if (c.signs_changed) {
    want_sent.insert(want_sent.begin(), Sm3Base64("after, and longer"));
    want_audited.insert(want_audited.begin(), changed);
  }
  // With `concurrency` the replies, and so the audit messages, come in any order.
  const auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(SentDigests()), sorted(want_sent));
  EXPECT_EQ(sorted(AuditedFiles()), sorted(want_audited));

  const auto second = RecordLines();
  EXPECT_EQ(second.at(same), first.at(same));  // not touched: same time, same signature
  EXPECT_EQ(second.at(changed) != first.at(changed), c.signs_changed);
  EXPECT_EQ(second.count(added), 1u);

  const long long skipped = c.signs_changed ? 1 : 2;
  const long long signed_now = 3 - skipped;
  EXPECT_EQ(Screen(r.out), "根据配置文件，" + Path("tree") + " 文件夹内匹配的文件有3个\n" + "签名 100% " + kFullBar +
                               " (3/3)\n耗时D\n成功" + std::to_string(signed_now) + "个,失败0个\n" + c.skipped_line +
                               "\n");
  const std::string report = test::ReadFile(Path("runs.ndjson"));
  const std::string last = report.substr(report.rfind('\n', report.size() - 2) + 1);
  EXPECT_NE(last.find("\"succeeded\":" + std::to_string(signed_now) + ",\"failed\":0,\"skipped\":" +
                      std::to_string(skipped) + ","),
            std::string::npos)
      << last;

  // A third run finds everything as signed and sends nothing.
  service_.Reset();
  ASSERT_EQ(SignTree().status, 0);
  EXPECT_EQ(SentDigests(), std::vector<std::string>{});
  EXPECT_EQ(AuditedFiles(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SkipModes,
    ::testing::Values(ModeCase{"digest", "", "digest", true, "跳过未变更文件1个\n"},
                      ModeCase{"stat", "", "stat", true, "跳过未变更文件1个\n"},
                      ModeCase{"recorded", "", "recorded", false, "跳过已有签名记录的文件2个\n"},
                      ModeCase{"digest_in_parallel", "concurrency: 4\n", "digest", true, "跳过未变更文件1个\n"},
                      ModeCase{"stat_in_parallel", "concurrency: 4\n", "stat", true, "跳过未变更文件1个\n"}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

// Content changed to the same size with its modification time put back:
// only a digest sees it.
TEST_F(Skip, ARestoredModificationTimeIsCaughtByDigestOnly) {
  for (const std::string mode : {"digest", "stat"}) {
    SCOPED_TRACE(mode);
    fs::remove_all(test::Local(Path("tree")));
    fs::remove(test::Local(DataFile()));
    fs::remove(IndexFile());
    WriteConfig(1, "skipUnchanged: " + mode + "\n");
    const auto file = File("tree/a.txt", "aaaa");
    ASSERT_EQ(SignTree().status, 0);
    const auto when = fs::last_write_time(test::Local(file));
    File("tree/a.txt", "bbbb");
    fs::last_write_time(test::Local(file), when);
    service_.Reset();
    ASSERT_EQ(SignTree().status, 0);
    EXPECT_EQ(SentDigests().size(), mode == "digest" ? 1u : 0u);
  }
}

// Without the key, nothing changes: every file is signed every time, no
// index is written, and neither the report nor the report file's line
// mentions skipping.
TEST_F(Skip, WithoutTheKeyEveryFileIsSignedAgain) {
  WriteConfig(1, "reportFile: \"" + Path("runs.ndjson") + "\"\n");
  File("tree/a.txt", "a");
  File("tree/b.txt", "b");
  ASSERT_EQ(SignTree().status, 0);
  service_.Reset();
  const auto r = SignTree();
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(SentDigests().size(), 2u);
  EXPECT_EQ(Screen(r.out), "根据配置文件，" + Path("tree") + " 文件夹内匹配的文件有2个\n" + "签名 100% " + kFullBar +
                               " (2/2)\n耗时D\n成功2个,失败0个\n\n");
  EXPECT_FALSE(fs::exists(IndexFile()));
  EXPECT_EQ(test::ReadFile(Path("runs.ndjson")).find("skipped"), std::string::npos);
}

// An index that cannot be trusted is no index: every file is signed, and
// the index written anew serves the next run.
TEST_F(Skip, ADamagedIndexMeansNothingKnown) {
  WriteConfig(1, "skipUnchanged: stat\n");
  File("tree/a.txt", "a");
  File("tree/b.txt", "b");
  ASSERT_EQ(SignTree().status, 0);
  const std::string index = test::ReadFile(IndexFile());
  test::WriteFile(IndexFile(), index.substr(0, index.size() - 3));
  service_.Reset();
  ASSERT_EQ(SignTree().status, 0);
  EXPECT_EQ(SentDigests().size(), 2u);
  service_.Reset();
  ASSERT_EQ(SignTree().status, 0);
  EXPECT_EQ(SentDigests().size(), 0u);
}

// A record signed again while the key was off describes other content than
// the index entry: the entry no longer counts.
TEST_F(Skip, ARecordSignedAgainWithoutTheKeyMakesItsEntryStale) {
  WriteConfig(1, "skipUnchanged: digest\n");
  const auto file = File("tree/a.txt", "old");
  ASSERT_EQ(SignTree().status, 0);
  WriteConfig(1, "");
  File("tree/a.txt", "new");
  ASSERT_EQ(SignTree().status, 0);
  // Back to the content the index knows; its record is of the other one.
  File("tree/a.txt", "old");
  WriteConfig(1, "skipUnchanged: digest\n");
  service_.Reset();
  ASSERT_EQ(SignTree().status, 0);
  EXPECT_EQ(SentDigests(), std::vector<std::string>{Sm3Base64("old")});
  const auto v = Quill({"verifyOne", "-p", file});
  EXPECT_EQ(v.status, 0) << v.out;
}

// signOne skips an unchanged file under digest and stat, and signs what it
// is given under recorded.
TEST_F(Skip, SignOneSkipsUnchangedButSignsARecordedFileWhenAsked) {
  struct Row {
    std::string mode;
    bool skips;
  };
  for (const Row& row : {Row{"digest", true}, Row{"stat", true}, Row{"recorded", false}}) {
    SCOPED_TRACE(row.mode);
    WriteConfig(1, "skipUnchanged: " + row.mode + "\n");
    const auto file = File("one-" + row.mode + ".txt", row.mode);
    ASSERT_EQ(Quill({"signOne", "-p", file}).status, 0);
    AuditedFiles();
    service_.Reset();
    const auto r = Quill({"signOne", "-p", file});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(SentDigests().size(), row.skips ? 0u : 1u);
    EXPECT_EQ(AuditedFiles().size(), row.skips ? 0u : 1u);
    EXPECT_EQ(Screen(r.out), file + (row.skips ? " 未变更，跳过签名\n" : " 签名成功\n") + "\n耗时D");
  }
}

// Verification never skips, and verifySigned's prune takes the entries of
// vanished files out of the index.
TEST_F(Skip, VerificationSendsEveryFileAndThePruneKeepsTheIndexInStep) {
  WriteConfig(1, "skipUnchanged: digest\n");
  const auto kept = File("tree/kept.txt", "k");
  const auto gone = File("tree/gone.txt", "g");
  ASSERT_EQ(SignTree().status, 0);
  ASSERT_EQ(SignTree().status, 0);
  service_.Reset();
  EXPECT_EQ(Quill({"verifyDir", "-p", Path("tree")}).status, 0);
  EXPECT_EQ(service_.Requests().size(), 2u);

  fs::remove(test::Local(gone));
  EXPECT_EQ(Quill({"verifySigned"}).status, 0);
  const std::string index = test::ReadFile(IndexFile());
  EXPECT_EQ(index.find(gone), std::string::npos) << index;
  EXPECT_NE(index.find(kept), std::string::npos) << index;
}

}  // namespace
}  // namespace qm::e2e
