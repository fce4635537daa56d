/*
 * Carries out the Faults fixture's helpers. Tree and WriteConfigFor set up a signing batch in mode
 * 1, and ExpectBatch and ExpectOldRecordAnd then check its result from two sides. ExpectBatch
 * checks the printed report and one audit message per file, with matching by prefix for reasons
 * that end in text from the client. ExpectOldRecordAnd checks that the data file still starts with
 * kOldRecord and that the records after it name exactly the signed paths.
 */
#include "faults/faults_fixture.h"

#include <algorithm>
#include <regex>

namespace qm::faults {

std::vector<std::string> Faults::Tree(int n) {
  std::vector<std::string> paths;
  // For example, n = 3 gives tree/f0.txt, tree/f1.txt and tree/f2.txt, holding "content 0" to
  // "content 2".
  for (int i = 0; i < n; ++i) paths.push_back(File("tree/f" + std::to_string(i) + ".txt", "content " + std::to_string(i)));
  return paths;
}

void Faults::WriteConfigFor(const std::string& address, int timeout_sec, const std::string& syslog_address,
                            const std::string& data_file) {
  // An empty data_file falls back to DataFile(). Every string value is written in quotes.
  test::WriteFile(dir_ / "configs/config.yaml",
                  e2e::ForYaml("signWay: 1\nipaAddress: \"" + address + "\"\ntimeoutSec: " + std::to_string(timeout_sec) +
                      "\ndataFilePath: \"" + (data_file.empty() ? DataFile() : data_file) + "\"\nsyslogAddress: \"" +
                      syslog_address + "\"\n"));
}

std::vector<nlohmann::json> Faults::AuditJson(std::size_t count) {
  std::vector<nlohmann::json> messages;
  // nlohmann::json::parse throws when a message is not JSON, which fails the calling test.
  for (const std::string& text : Audit(count)) messages.push_back(nlohmann::json::parse(text));
  return messages;
}

void Faults::ExpectBatch(const test::RunResult& r, const std::vector<std::string>& succeeded,
                         const std::vector<std::string>& failed, const std::string& reason, bool prefix) {
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string screen = e2e::Screen(r.out);
  EXPECT_NE(screen.find("成功" + std::to_string(succeeded.size()) + "个,失败" + std::to_string(failed.size()) + "个\n"),
            std::string::npos)
      << screen;
  for (const std::string& path : failed) {
    // Without prefix, a newline must follow the reason, so the reason must match exactly; with
    // prefix, any text may follow it.
    EXPECT_NE(screen.find(path + "\t失败原因：" + reason + (prefix ? "" : "\n")), std::string::npos) << screen;
  }
  // Waits for one audit message per file, whether it succeeded or failed.
  const auto audit = AuditJson(succeeded.size() + failed.size());
  ASSERT_EQ(audit.size(), succeeded.size() + failed.size()) << screen;
  for (const nlohmann::json& message : audit) {
    const std::string file = message.at("File");
    const bool fails = std::find(failed.begin(), failed.end(), file) != failed.end();
    EXPECT_EQ(message.at("Result"), fails ? "签名失败" : "签名成功") << message;
    const std::string got = message.at("Reason");
    const std::string expected = fails ? reason : "";
    // With prefix, only the first reason.size() characters are compared. For example, the reason
    // "Timeout was reached: " matches any text that follows it. A succeeded file's reason must be
    // empty either way.
    EXPECT_EQ(prefix && fails ? got.substr(0, reason.size()) : got, expected) << message;
  }
}

bool WellFormed(const std::vector<std::string>& record) {
  static const std::regex time(R"(\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d)");
  // Four fields with an empty last one means the line ends with a tab. For example, "2026.01.01
  // 00:00:00" matches the time pattern.
  return record.size() == 4 && std::regex_match(record[0], time) && !record[1].empty() && !record[2].empty() &&
         record[3].empty();
}

void Faults::ExpectOldRecordAnd(const std::vector<std::string>& signed_paths, const std::string& data_file) {
  const std::string file = data_file.empty() ? DataFile() : data_file;
  const std::string content = test::ReadFile(file);
  // rfind with position 0 checks that the content starts with kOldRecord, byte for byte.
  ASSERT_EQ(content.rfind(kOldRecord, 0), 0u) << "the record held before was changed:\n" << content;
  ASSERT_EQ(content.back(), '\n') << content;
  std::vector<std::string> paths;
  const auto records = e2e::Records(file);
  // Starts at 1, because record 0 is kOldRecord itself.
  for (std::size_t i = 1; i < records.size(); ++i) {
    EXPECT_TRUE(WellFormed(records[i])) << "line " << i + 1 << " of\n" << content;
    // Guards the index, so that a malformed line with a single field is reported by WellFormed
    // rather than by an out-of-range read.
    if (records[i].size() > 1) paths.push_back(records[i][1]);
  }
  std::vector<std::string> expected = signed_paths;
  // Sorting both lists makes the order irrelevant, while a missing or repeated path still makes
  // the comparison fail.
  std::sort(paths.begin(), paths.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(paths, expected) << content;
}

}  // namespace qm::faults
