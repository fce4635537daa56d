// A misbehaving signing service or syslog server costs the files it touches
// and nothing else: each fails with the reason the client saw, the batch goes
// on, and the data file ends up with exactly the records of the files that
// were signed, next to what it held before.
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "faults/faults_fixture.h"
#include "faults/raw_service.h"

namespace qm::faults {
namespace {

// A fault the development service commits on request for the second file of
// a three-file batch.
struct ServiceFault {
  std::string name;
  nlohmann::json directive;
  int timeout_sec;
  std::string reason;  // the failed file's reason
  bool prefix;         // `reason` is only its beginning
};

void PrintTo(const ServiceFault& c, std::ostream* out) { *out << c.name; }

class ServiceFaults : public Faults, public ::testing::WithParamInterface<ServiceFault> {};

TEST_P(ServiceFaults, TheFileFailsWithTheReasonAndTheOthersAreRecorded) {
  const ServiceFault& c = GetParam();
  const auto paths = Tree(3);
  test::WriteFile(DataFile(), kOldRecord);
  WriteConfigFor(service_.address(), c.timeout_sec, syslog_.address());
  service_.Next({{"delay_ms", 0}});  // the first file as usual
  service_.Next(c.directive);
  const auto r = Quill({"signDir", "-p", Path("tree")});
  ExpectBatch(r, {paths[0], paths[2]}, {paths[1]}, c.reason, c.prefix);
  ExpectOldRecordAnd({paths[0], paths[2]});
}

const std::string kIllegal = "获取签名数据失败，签名数据含有非法字符";
// One byte more than the 16 MiB that a reply may hold.
const std::size_t kOverLimit = 16 * 1024 * 1024 + 1;
const std::string kTooLarge = "响应数据超过16MiB";

INSTANTIATE_TEST_SUITE_P(
    Faults, ServiceFaults,
    ::testing::Values(
        ServiceFault{"AnswerThatIsNoJson", {{"status", 200}, {"body", "<html>proxy error</html>"}}, 20,
                     "<html>proxy error</html>", false},
        ServiceFault{"TooManyRequests", {{"status", 429}, {"body", "Too Many Requests"}}, 20, "Too Many Requests", false},
        ServiceFault{"UnavailableWithEmptyBody", {{"status", 503}, {"body", ""}}, 20, "", false},
        ServiceFault{"UnavailableWithFailedCode",
                     {{"status", 503}, {"body", R"({"resultCode":50300,"message":"维护中"})"}}, 20,
                     "获取签名数据失败，resultcode=50300,messsage=维护中", false},
        ServiceFault{"ConnectionDroppedWithoutReply", {{"close", true}}, 20,
                     "Server returned nothing (no headers, no data): Empty reply from server", false},
        ServiceFault{"SlowerThanTheTimeOut", {{"delay_ms", 2500}}, 1, "Timeout was reached: ", true},
        ServiceFault{"ReplyOverSixteenMiB", {{"body", std::string(kOverLimit, ' ')}}, 20, kTooLarge, false},
        // The limit counts the decoded body: a small compressed reply cannot
        // make the client buffer without limit either.
        ServiceFault{"CompressedReplyOverSixteenMiB", {{"body", std::string(kOverLimit, ' ')}, {"gzip", true}}, 20,
                     kTooLarge, false},
        // The signature is recorded unchanged, so it must not be able to split
        // or end its line, or forge a record for another path.
        ServiceFault{"SignatureHoldingATab", {{"body", R"({"resultCode":20000,"data":"TUVV\t/etc/passwd"})"}}, 20,
                     kIllegal, false},
        ServiceFault{"SignatureHoldingACarriageReturn", {{"body", R"({"resultCode":20000,"data":"TUVV\r"})"}}, 20,
                     kIllegal, false},
        ServiceFault{"SignatureHoldingALineFeed",
                     {{"body", R"({"resultCode":20000,"data":"TUVV\t\n2026.01.01 00:00:00\t/forged\tX"})"}}, 20,
                     kIllegal, false}),
    [](const auto& info) { return info.param.name; });

// Faults below HTTP, from a hand-written peer.
struct WireFault {
  std::string name;
  std::vector<Act> script;
  bool listening;
  std::vector<int> failing;  // indexes of the files that fail
  std::string reason;
};

void PrintTo(const WireFault& c, std::ostream* out) { *out << c.name; }

class WireFaults : public Faults, public ::testing::WithParamInterface<WireFault> {};

TEST_P(WireFaults, TheFilesFailWithTheClientsTextAndTheOthersAreRecorded) {
  const WireFault& c = GetParam();
  const auto paths = Tree(3);
  test::WriteFile(DataFile(), kOldRecord);
  RawService peer(c.script, c.listening);
  WriteConfigFor(peer.address(), 20, syslog_.address());
  const auto r = Quill({"signDir", "-p", Path("tree")});

  std::vector<std::string> succeeded, failed;
  for (int i = 0; i < 3; ++i) {
    const bool fails = std::find(c.failing.begin(), c.failing.end(), i) != c.failing.end();
    (fails ? failed : succeeded).push_back(paths[static_cast<std::size_t>(i)]);
  }
  ExpectBatch(r, succeeded, failed, c.reason, /*prefix=*/true);
  ExpectOldRecordAnd(succeeded);
  for (const auto& record : e2e::Records(DataFile())) {
    if (record.at(1) != "/srv/kept.zip") {
      EXPECT_EQ(record.at(2), kRawSignature);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WireFaults,
    ::testing::Values(
        WireFault{"ResetInTheMiddleOfAReply", {Act::kSign, Act::kResetMidReply}, true, {1},
                  "Failure when receiving data from the peer"},
        WireFault{"AnswerThatIsNoHttp", {Act::kSign, Act::kNotHttp}, true, {1}, "Unsupported protocol: "},
        WireFault{"ServiceGoesDownDuringTheBatch", {Act::kSignThenGoDown}, true, {1, 2}, "Couldn't connect to server: "},
        WireFault{"NothingListening", {}, false, {0, 1, 2}, "Couldn't connect to server: "}),
    [](const auto& info) { return info.param.name; });

// A batch in which no file could be signed leaves the data file alone: one
// that exists keeps every byte, blank lines that a merge would drop included,
// and a missing one is not created. The bar keeps its first line and no
// elapsed-time line is printed.
struct NothingSigned {
  std::string name;
  std::optional<std::string> data_file;  // the content before, or none
};

void PrintTo(const NothingSigned& c, std::ostream* out) { *out << c.name; }

class NothingSignedBatch : public Faults, public ::testing::WithParamInterface<NothingSigned> {};

TEST_P(NothingSignedBatch, LeavesTheDataFileAsItWas) {
  const NothingSigned& c = GetParam();
  const auto paths = Tree(2);
  if (c.data_file) test::WriteFile(DataFile(), *c.data_file);
  WriteConfigFor(service_.address(), 20, syslog_.address());
  service_.Next({{"status", 200}, {"body", R"({"resultCode":50000,"message":"busy"})"}, {"count", 2}});
  const auto r = Quill({"signDir", "-p", Path("tree")});
  const std::string reason = "获取签名数据失败，resultcode=50000,messsage=busy";
  ExpectBatch(r, {}, paths, reason);

  const std::string head = "根据配置文件，" + Path("tree") + " 文件夹内匹配的文件有2个\n签名   0% |" + std::string(40, ' ') +
                           "| (0/2) [0s:0s]\n成功0个,失败2个\n以下为签名失败文件及失败原因\n";
  const auto failure = [&](int i) { return paths[static_cast<std::size_t>(i)] + "\t失败原因：" + reason + "\n\n"; };
  const std::string screen = e2e::Screen(r.out);
  EXPECT_TRUE(screen == head + failure(0) + failure(1) + "\n" || screen == head + failure(1) + failure(0) + "\n")
      << screen;
  if (c.data_file) {
    EXPECT_EQ(test::ReadFile(DataFile()), *c.data_file);
  } else {
    EXPECT_FALSE(std::filesystem::exists(test::Local(DataFile())));
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, NothingSignedBatch,
                         ::testing::Values(NothingSigned{"ExistingDataFile", std::string(kOldRecord) + "\n\r\n"},
                                           NothingSigned{"MissingDataFile", std::nullopt}),
                         [](const auto& info) { return info.param.name; });

TEST_F(Faults, SyslogServerDownCostsOnlyTheAuditMessages) {
  const auto paths = Tree(3);
  test::WriteFile(DataFile(), kOldRecord);
  const test::UdpReceiver nobody = test::UdpReceiver::Refusing();
  WriteConfigFor(service_.address(), 20, nobody.address());
  const auto r = Quill({"signDir", "-p", Path("tree")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string screen = e2e::Screen(r.out);
  EXPECT_EQ(screen.find("level="), std::string::npos) << "an undeliverable audit message is dropped without a word\n"
                                                      << screen;
  EXPECT_NE(screen.find("成功3个,失败0个"), std::string::npos) << screen;
  ExpectOldRecordAnd(paths);
}

// libcurl refusing to start one transfer of a parallel batch fails that file
// with libcurl's reason: it is neither skipped nor counted as signed.
TEST_F(Faults, ATransferLibcurlRefusesToStartFailsItsFile) {
  const auto paths = Tree(3);
  test::WriteFile(DataFile(), kOldRecord);
  WriteConfig(1, "concurrency: 2\n");
  // A program built with AddressSanitizer wants its runtime first among the
  // libraries; the preloaded one comes before it and only wraps one call.
  std::string asan_options = "verify_asan_link_order=0";
  if (const char* given = std::getenv("ASAN_OPTIONS"); given != nullptr && *given != '\0') {
    asan_options = std::string(given) + ":" + asan_options;
  }
  const auto r = Quill({"signDir", "-p", Path("tree")}, {{"LD_PRELOAD", QM_REFUSE_ADD_HANDLE_LIBRARY},
                                                         {"QM_REFUSE_ADD_HANDLE", "2"},
                                                         {"ASAN_OPTIONS", asan_options}});
  ExpectBatch(r, {paths[0], paths[2]}, {paths[1]}, "Out of memory");
  ExpectOldRecordAnd({paths[0], paths[2]});
  EXPECT_EQ(service_.Requests().size(), 2u);
}

}  // namespace
}  // namespace qm::faults
