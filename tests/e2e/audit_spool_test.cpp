// Runs whose audit collector is down: with auditSpool their messages wait in
// the spool and reach a real rsyslogd with the next run, first and in order;
// without the key they are lost as they always were.
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/e2e_fixture.h"
#include "platform/platform.h"
#include "support/rsyslog.h"

namespace qm::e2e {
namespace {

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The File of each message rsyslog parsed.
std::vector<std::string> Files(const std::vector<test::ParsedMessage>& messages) {
  std::vector<std::string> files;
  for (const test::ParsedMessage& m : messages) {
    const nlohmann::json audit = nlohmann::json::parse(m.msg, nullptr, false);
    files.push_back(audit.is_discarded() ? "<not JSON: " + m.msg + ">" : audit.value("File", ""));
  }
  return files;
}

class AuditSpool : public E2E, public ::testing::WithParamInterface<bool> {
 protected:
  void Configure(const test::Rsyslog& collector, bool spool) {
    with_syslog_ = false;
    WriteConfig(1, "syslogAddress: \"" + collector.tcp_address() + "\"\nsyslogTransport: tcp\nsyslogFormat: rfc5424\n" +
                       (spool ? ForYaml("auditSpool: \"" + Path("audit.spool") + "\"\n") : std::string()));
  }
};

TEST_P(AuditSpool, ADownCollectorsMessagesWaitForTheNextRunOnlyWithTheKey) {
  const bool spool = GetParam();
  test::Rsyslog collector;
  Configure(collector, spool);
  std::vector<std::string> first;
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) first.push_back(File(std::string("tree/") + name, name));
  collector.Stop();

  const auto down = Quill({"signDir", "-p", Path("tree")});
  ASSERT_EQ(down.status, 0) << down.out << down.err;
  EXPECT_EQ(Records(DataFile()).size(), first.size());
  EXPECT_EQ(Count(down.out, "level=error msg=\"syslog连接失败dial tcp: connect: "), 1u) << down.out;
  if (spool) {
    EXPECT_EQ(Count(down.out, "syslog发送失败,共3条审计消息存入暂存文件 "), 1u) << down.out;
    EXPECT_TRUE(test::ReadFile(Path("audit.spool")).size() > 0);
  } else {
    // As without a spool ever: the writer stays empty, nothing is counted,
    // nothing is written.
    EXPECT_EQ(Count(down.out, "syslog发送失败"), 0u) << down.out;
    EXPECT_EQ(Count(down.out, "暂存"), 0u) << down.out;
    EXPECT_EQ(platform::QueryPath(test::Local(Path("audit.spool"))), platform::PathState::kNotFound);
  }

  collector.Start();
  const std::string last = File("d.txt", "d");
  const auto up = Quill({"signOne", "-p", last});
  ASSERT_EQ(up.status, 0) << up.out << up.err;
  std::vector<std::string> want = spool ? first : std::vector<std::string>{};
  want.push_back(last);
  ASSERT_EQ(collector.WaitForMessages(want.size(), std::chrono::seconds(10)).size(), want.size());
  // Nothing more comes (a message delivered twice would).
  EXPECT_EQ(Files(collector.WaitForMessages(want.size() + 1, std::chrono::milliseconds(500))), want);
  EXPECT_EQ(Count(up.out, "已补发暂存的审计消息3条"), spool ? 1u : 0u) << up.out;
  EXPECT_EQ(platform::QueryPath(test::Local(Path("audit.spool"))), platform::PathState::kNotFound);
}

INSTANTIATE_TEST_SUITE_P(Key, AuditSpool, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "set" : "absent"; });

}  // namespace
}  // namespace qm::e2e
