// The side index of the data file: its format read back, anything damaged
// taken as nothing known, and the merge and the prune keeping it in step.
#include "datafile/state_index.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "base/line_reader.h"

#include "datafile/data_file.h"
#include "datafile/datafile_test_util.h"
#include "support/test_support.h"

namespace qm::datafile {
namespace {

IndexEntry Entry(const std::string& path, std::uint64_t size, const std::string& digest, const std::string& signature) {
  return IndexEntry{path, platform::FileStamp{size, 1765970000123456789LL + static_cast<std::int64_t>(size), 2049, 777 + size},
                    digest, SignatureMark(signature)};
}

// The index written beside `data`, path -> entry, read back through
// ParseIndex; empty when it is missing or damaged.
std::map<std::string, IndexEntry> ReadIndex(const std::string& data) {
  const Expected<std::string> text = platform::ReadWholeFile(IndexPath(data));
  if (!text) return {};
  const std::optional<std::vector<IndexRow>> rows = ParseIndex(*text);
  if (!rows) return {};
  std::map<std::string, IndexEntry> index;
  for (const IndexRow& row : *rows) {
    char mark[17];
    std::snprintf(mark, sizeof mark, "%016llx", static_cast<unsigned long long>(row.mark));
    index.emplace(row.path, IndexEntry{std::string(row.path), row.stamp, std::string(row.digest), mark});
  }
  return index;
}

class StateIndex : public ::testing::Test {
 protected:
  std::string Data() const { return dir_ / "data.txt"; }
  std::string IndexText() const { return qm::test::ReadFile(IndexPath(Data())); }

  qm::test::TempDir dir_;
};

TEST_F(StateIndex, WrittenEntriesReadBackAlike) {
  const std::vector<IndexEntry> entries{Entry("/srv/b c/数据.bin", 10, "ZGlnZXN0MQ==", "sig1"),
                                        Entry("/srv/a.txt", 0, "ZGlnZXN0Mg==", "sig2")};
  ASSERT_EQ(UpdateIndex(Data(), entries, {}), std::nullopt);
  const auto index = ReadIndex(Data());
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index.at("/srv/a.txt"), entries[1]);
  EXPECT_EQ(index.at("/srv/b c/数据.bin"), entries[0]);
  // Versioned header, one line a path in path order, the end line with the count.
  const std::string text = IndexText();
  EXPECT_EQ(text.substr(0, 18), "quillmark-state 1\n");
  EXPECT_LT(text.find("\t/srv/a.txt\n"), text.find("\t/srv/b c/数据.bin\n"));
  EXPECT_EQ(text.substr(text.size() - 6), "end 2\n");
}

TEST_F(StateIndex, UpdateReplacesAddsAndDrops) {
  ASSERT_EQ(UpdateIndex(Data(), {Entry("/a", 1, "d1", "s1"), Entry("/b", 2, "d2", "s2")}, {}), std::nullopt);
  ASSERT_EQ(UpdateIndex(Data(), {Entry("/a", 3, "d3", "s3"), Entry("/c", 4, "d4", "s4"), Entry("/c", 5, "d5", "s5")},
                        {"/b", "/never"}),
            std::nullopt);
  const auto index = ReadIndex(Data());
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index.at("/a").digest, "d3");
  EXPECT_EQ(index.at("/c").digest, "d5");  // the later entry of a path wins
  const std::string text = IndexText();
  EXPECT_LT(text.find("\t/a\n"), text.find("\t/c\n"));
  EXPECT_EQ(text.substr(text.size() - 6), "end 2\n");
  // An entry kept is kept byte for byte, among new ones on both sides.
  ASSERT_EQ(
      UpdateIndex(Data(), {Entry("/0", 6, "d6", "s6"), Entry("/b", 7, "d7", "s7"), Entry("/d", 8, "d8", "s8")}, {}),
      std::nullopt);
  const std::string grown = IndexText();
  EXPECT_NE(grown.find(text.substr(text.find('\n') + 1, text.find("\t/a\n") + 4 - text.find('\n') - 1)),
            std::string::npos);
  EXPECT_EQ(ReadIndex(Data()).size(), 5u);
  EXPECT_EQ(grown.substr(grown.size() - 6), "end 5\n");
}

// Each damage on its own turns the whole index into "nothing known".
TEST_F(StateIndex, ADamagedIndexIsNothingKnown) {
  ASSERT_EQ(UpdateIndex(Data(), {Entry("/a", 1, "d1", "s1"), Entry("/b", 2, "d2", "s2")}, {}), std::nullopt);
  const std::string good = IndexText();
  ASSERT_EQ(ReadIndex(Data()).size(), 2u);
  const std::string line_a = good.substr(good.find('\n') + 1, good.find('\n', good.find('\n') + 1) - good.find('\n'));
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Damage {
    const char* name;
    std::string text;
  };
  const Damage damages[] = {
      {"empty file", ""},
      {"another version", replaced("quillmark-state 1", "quillmark-state 2")},
      {"no end line", good.substr(0, good.find("end "))},
      {"cut in the end line", good.substr(0, good.size() - 2)},
      {"count that disagrees", replaced("end 2", "end 3")},
      {"a line lost", replaced(line_a, "")},
      {"text after the end", good + "1\t2\t3\t4\td\t0123456789abcdef\t/c\n"},
      {"a size that is no number", std::string(good).replace(good.find('\n') + 1, 1, "x")},
      {"a field missing", replaced("\td1\t", "\t")},
      {"a short mark", replaced(SignatureMark("s1"), "abc")},
      {"a path twice", replaced("/b\n", "/a\n")},
      {"paths out of order", replaced("/a\n", "/c\n")},
      {"a blank line", replaced("end 2", "\nend 2")},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    qm::test::WriteFile(IndexPath(Data()), damage.text);
    EXPECT_TRUE(ReadIndex(Data()).empty());
  }
  std::filesystem::remove(IndexPath(Data()));
  EXPECT_TRUE(ReadIndex(Data()).empty());

  // Begun anew by the next update.
  qm::test::WriteFile(IndexPath(Data()), "quillmark-state 1\ngarbage\n");
  ASSERT_EQ(UpdateIndex(Data(), {Entry("/c", 3, "d3", "s3")}, {}), std::nullopt);
  const auto index = ReadIndex(Data());
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index.count("/c"), 1u);
}

// The mark is written to disk: it must not change between builds.
TEST(SignatureMarkTest, IsTheFnv1aOfTheSignature) {
  EXPECT_EQ(SignatureMark(""), "cbf29ce484222325");
  EXPECT_EQ(SignatureMark("a"), "af63dc4c8601ec8c");
  EXPECT_NE(SignatureMark("MEUCIQ=="), SignatureMark("MEUCIR=="));
}

// What a signing command decides by: the recorded paths, or the entries
// whose mark is that of their path's first record.
TEST_F(StateIndex, KnownFilesFollowTheFirstRecordOfAPath) {
  using Scope = KnownFiles::Scope;
  EXPECT_FALSE(KnownFiles(Data(), Scope::kRecords).Recorded("/a"));  // no data file
  ASSERT_EQ(UpdateIndex(Data(), {Entry("/a", 1, "d1", "s1"), Entry("/b", 2, "d2", "s2"), Entry("/c", 3, "d3", "s3"),
                                 Entry("/d", 4, "d4", "s4")},
                        {}),
            std::nullopt);
  EXPECT_EQ(KnownFiles(Data(), Scope::kCurrentEntries).Current("/a"), nullptr);  // an index, no data file
  // /a current; /b signed again later (its first record counts, and is
  // current); /c signed again while the key was off; /d has no record; /e no entry.
  qm::test::WriteFile(Data(), test::Record("/a", "s1") + "\n\n" + test::Record("/b", "s2") + "\r\n" +
                                  test::Record("/c", "other") + "\nno record\n" + test::Record("/b", "s9") + "\n" +
                                  test::Record("/e", "s5") + "\n" + test::Record("/c", "s3"));

  const KnownFiles records(Data(), Scope::kRecords);
  for (const char* path : {"/a", "/b", "/c", "/e"}) EXPECT_TRUE(records.Recorded(path)) << path;
  EXPECT_FALSE(records.Recorded("/d"));
  EXPECT_FALSE(records.Recorded("no record"));

  const KnownFiles entries(Data(), Scope::kCurrentEntries);
  const IndexRow* a = entries.Current("/a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->stamp, Entry("/a", 1, "d1", "s1").stamp);
  EXPECT_EQ(a->digest, "d1");
  ASSERT_NE(entries.Current("/b"), nullptr);
  EXPECT_EQ(entries.Current("/b")->digest, "d2");
  for (const char* path : {"/c", "/d", "/e"}) EXPECT_EQ(entries.Current(path), nullptr) << path;

  // A data file that cannot be read to its end: nothing known.
  qm::test::WriteFile(Data(), test::Record("/a", "s1") + "\n" + std::string(LineReader::kMaxLine + 1, 'x') + "\n");
  EXPECT_FALSE(KnownFiles(Data(), Scope::kRecords).Recorded("/a"));
  EXPECT_EQ(KnownFiles(Data(), Scope::kCurrentEntries).Current("/a"), nullptr);
}

// With entries the merge brings the index in step; without, no index
// appears and an existing one stays as it was.
TEST_F(StateIndex, TheMergeWritesTheIndexOnlyWhenGivenEntries) {
  WriteToFile(Data(), test::Records({test::Record("/a", "s1")}));
  EXPECT_FALSE(std::filesystem::exists(IndexPath(Data())));

  const std::vector<IndexEntry> first{Entry("/b", 2, "d2", "s2")};
  WriteToFile(Data(), test::Records({test::Record("/b", "s2")}), nullptr, &first);
  EXPECT_EQ(ReadIndex(Data()).size(), 1u);
  const std::vector<IndexEntry> second{Entry("/c", 3, "d3", "s3")};
  WriteToFile(Data(), test::Records({test::Record("/c", "s3")}), nullptr, &second);
  const auto index = ReadIndex(Data());
  EXPECT_EQ(index.size(), 2u);
  EXPECT_EQ(index.count("/b"), 1u);

  const std::string before = IndexText();
  WriteToFile(Data(), test::Records({test::Record("/d", "s4")}));
  EXPECT_EQ(IndexText(), before);
}

// The prune drops the entries of the records it drops, and only when asked.
TEST_F(StateIndex, ThePruneKeepsTheIndexInStepWhenAsked) {
  const std::string live = dir_ / "live", gone = dir_ / "gone";
  qm::test::WriteFile(live, "x");
  qm::test::WriteFile(Data(), test::Record(live, "s1") + "\n" + test::Record(gone, "s2") + "\n");
  ASSERT_EQ(UpdateIndex(Data(), {Entry(live, 1, "d1", "s1"), Entry(gone, 2, "d2", "s2")}, {}), std::nullopt);
  const std::string before = IndexText();

  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    qm::test::WriteFile(Data(), test::Record(live, "s1") + "\n" + test::Record(gone, "s2") + "\n");
    Expected<DataFileHandle> file = DataFileHandle::Open(Data());
    ASSERT_TRUE(file);
    test::CaptureStdout([&] {
      PruneOptions options;
      options.keep_index = keep;
      const Pruned pruned = GetSignedInfo(*file, options);
      EXPECT_EQ(pruned.removed_paths, std::vector<std::string>{gone});
    });
    const auto index = ReadIndex(Data());
    if (keep) {
      EXPECT_EQ(index.size(), 1u);
      EXPECT_EQ(index.count(live), 1u);
    } else {
      EXPECT_EQ(IndexText(), before);
    }
  }
}

}  // namespace
}  // namespace qm::datafile
