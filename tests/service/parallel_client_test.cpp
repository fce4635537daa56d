/*
 * Tests ParallelClient, which takes tagged ServiceRequests through Submit while HasRoom allows and
 * runs them at the same time with an HttpClient's settings. Next hands back one Completion at a
 * time, carrying the tag, the reply or error, the attempts made and whether the request was sent.
 * An empty result from Next ends the batch. Replies of 429 and 503 are resent under a RetryPolicy,
 * reported through OnRetry, and cause the window in flight to shrink. Other tests cover
 * per-attempt time limits, Abort, interrupts, cookies and TLS trust taken from the client,
 * redirect and URL rules, and LogRetry's log line.
 */
#include "service/parallel_client.h"

#include <signal.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/logger.h"
#include "platform/platform.h"
#include "service/reply.h"
#include "service/request.h"
#include "service_env.h"

namespace qm::service {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::ClientTrusting;
using testing::ConfigFor;
using testing::HttpService;
using testing::HttpsService;
using testing::TestTls;
using Completion = ParallelClient::Completion;

// The Base64 text of 32 zero bytes: a digest the service accepts.
const std::string kDigest = std::string(43, 'A') + "=";

// Mode 1 with no TLS targets the plain service; the https tests pass mode 2. The digest is the
// same fixed value every time.
ServiceRequest SignRequest(long long mode = 1, bool tls = false) {
  return BuildRequest(ConfigFor(mode, tls), Operation::kSign, kDigest, "");
}

class ParallelClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Requests an earlier test gave up on may still be held by a scripted
    // delay; they would count as in flight here.
    for (int i = 0; i < 200 && HttpService().Counters().in_flight > 0; ++i) {
      std::this_thread::sleep_for(50ms);
    }
    HttpService().Reset();
    HttpsService().Reset();
    // A client that trusts the test CA. Each ParallelClient below borrows it by reference, so it
    // must outlive them.
    client_ = ClientTrusting(TestTls().ca_file);
  }

  // Submits `count` signing requests tagged 0.. as a batch does (only while
  // there is room) and collects every completion by tag.
  std::map<ParallelClient::Tag, Completion> RunBatch(ParallelClient& parallel, int count, long long timeout_sec = 30) {
    // RunBatch refills the window after every completion, the way a caller does. Next blocks until
    // one request finishes and returns empty once nothing is queued or in flight.
    std::map<ParallelClient::Tag, Completion> done;
    ParallelClient::Tag next = 0;
    for (;;) {
      while (next < static_cast<ParallelClient::Tag>(count) && parallel.HasRoom()) {
        parallel.Submit(next++, SignRequest(), timeout_sec);
      }
      std::optional<Completion> completion = parallel.Next();
      if (!completion) break;
      // A false from emplace means the same tag came back twice.
      EXPECT_TRUE(done.emplace(completion->tag, std::move(*completion)).second) << "a second outcome";
    }
    // If Next ran dry while requests were still unsubmitted, HasRoom never reopened.
    EXPECT_EQ(next, static_cast<ParallelClient::Tag>(count)) << "the batch stopped taking requests";
    return done;
  }

  std::unique_ptr<HttpClient> client_;
};

class CapTest : public ParallelClientTest, public ::testing::WithParamInterface<int> {};

// The 60 ms delay keeps the 16 requests overlapping, so the service can measure how many it holds
// at once.
TEST_P(CapTest, KeepsAtMostNInFlightOverAtMostNConnections) {
  const int n = GetParam();
  HttpService().Settings({{"delay_ms", 60}});
  ParallelClient parallel(*client_, n);
  const auto done = RunBatch(parallel, 16);
  ASSERT_EQ(done.size(), 16u);
  for (const auto& [tag, completion] : done) {
    ASSERT_TRUE(completion.reply) << tag << ": " << completion.reply.error().text;
    EXPECT_TRUE(JudgeSignReply(config::SignMode::kCipherHttp, completion.reply->body)) << completion.reply->body;
    EXPECT_EQ(completion.attempts, 1);
  }
  const test::DevServiceCounters counters = HttpService().Counters();
  EXPECT_EQ(counters.requests, 16);
  EXPECT_LE(counters.max_in_flight, n);
  // With n of 1 only one request can be in flight at a time. For larger caps, at least two must
  // overlap.
  EXPECT_GE(counters.max_in_flight, std::min(n, 2)) << "the requests did not overlap at all";
  std::set<int> ports;
  for (const auto& request : HttpService().Requests()) ports.insert(request["remote_port"].get<int>());
  // Connections are kept alive and reused; one at a time needs only one.
  if (n == 1) {
    EXPECT_EQ(ports.size(), 1u);
  } else {
    EXPECT_LE(ports.size(), static_cast<std::size_t>(n));
  }
}

INSTANTIATE_TEST_SUITE_P(N, CapTest, ::testing::Values(1, 2, 4, 8),
                         [](const auto& info) { return "concurrency_" + std::to_string(info.param); });

// `retries` goes into RetryPolicy. want_sent is both the expected attempts and the number of
// recorded requests, and want_final is the status of the last reply.
struct RetryCase {
  std::string name;
  int status;
  int scripted;  // replies with `status` before the service answers normally
  long long retries;
  int want_sent;
  long want_final;
};

void PrintTo(const RetryCase& c, std::ostream* out) { *out << c.name; }

class RetryCountTest : public ParallelClientTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryCountTest, OnlyThrottledRepliesAreResentAndOnlyAsOftenAsAllowed) {
  const RetryCase& c = GetParam();
  // Retry-After of "0" makes every resend go at once, so the test runs quickly.
  HttpService().Next({{"status", c.status}, {"count", c.scripted}, {"retry_after", "0"}, {"body", "{}"}});
  ParallelClient parallel(*client_, 2, RetryPolicy{c.retries, 1ms, 10ms});
  std::vector<ParallelClient::RetryNotice> notices;
  parallel.OnRetry([&](const ParallelClient::RetryNotice& notice) { notices.push_back(notice); });
  parallel.Submit(7, SignRequest(), 30);
  std::optional<Completion> done = parallel.Next();
  ASSERT_TRUE(done);
  // After the single completion the batch is empty, so Next returns nothing.
  EXPECT_FALSE(parallel.Next());
  ASSERT_TRUE(done->reply) << done->reply.error().text;
  EXPECT_EQ(done->tag, 7u);
  EXPECT_EQ(done->reply->status, c.want_final);
  EXPECT_EQ(done->attempts, c.want_sent);
  EXPECT_EQ(HttpService().Requests().size(), static_cast<std::size_t>(c.want_sent));
  // OnRetry fires once per resend, and each notice counts the retry from 1.
  ASSERT_EQ(notices.size(), static_cast<std::size_t>(c.want_sent - 1));
  for (std::size_t i = 0; i < notices.size(); ++i) {
    EXPECT_EQ(notices[i].tag, 7u);
    EXPECT_EQ(notices[i].retry, static_cast<long long>(i + 1));
    EXPECT_EQ(notices[i].status, c.status);
    EXPECT_EQ(notices[i].wait, 0ms) << "Retry-After: 0";
  }
}

// Traces: TooMany gets 429, 429 and then 200, so three sends. LastThrottled allows two retries
// against five scripted 429s, so three sends all end in 429. NoRetries stops at the first 503.
// Statuses 500, 502 and 400 are never resent, even with three retries allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetryCountTest,
    ::testing::Values(RetryCase{"TooManyRequestsResentUntilAnswered", 429, 2, 3, 3, 200},
                      RetryCase{"UnavailableResentUntilAnswered", 503, 1, 1, 2, 200},
                      RetryCase{"LastThrottledReplyIsTheOutcome", 429, 5, 2, 3, 429},
                      RetryCase{"NoRetriesConfigured", 503, 1, 0, 1, 503},
                      RetryCase{"ServerErrorIsNotResent", 500, 1, 3, 1, 500},
                      RetryCase{"BadGatewayIsNotResent", 502, 1, 3, 1, 502},
                      RetryCase{"ClientErrorIsNotResent", 400, 1, 3, 1, 400}),
    [](const auto& info) { return info.param.name; });

// Calling Submit from inside the OnRetry callback is allowed. Tag 2 goes out while tag 1 waits out
// its Retry-After.
TEST_F(ParallelClientTest, RetryAfterIsWaitedForWhileOthersGoAhead) {
  // The first request is throttled for one second; the second, submitted
  // then, is answered meanwhile, and the resend comes after it.
  HttpService().Next({{"status", 429}, {"retry_after", "1"}, {"body", "{}"}});
  // The 60000 ms bound leaves the one-second Retry-After uncut, so the wait is expected to be
  // exactly 1000 ms.
  ParallelClient parallel(*client_, 2, RetryPolicy{1, 1ms, 60000ms});
  std::vector<ParallelClient::RetryNotice> notices;
  parallel.OnRetry([&](const ParallelClient::RetryNotice& notice) {
    notices.push_back(notice);
    parallel.Submit(2, SignRequest(), 30);
  });
  parallel.Submit(1, SignRequest(), 30);
  std::vector<ParallelClient::Tag> order;
  while (std::optional<Completion> done = parallel.Next()) {
    ASSERT_TRUE(done->reply) << done->reply.error().text;
    EXPECT_EQ(done->reply->status, 200);
    order.push_back(done->tag);
  }
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].wait, 1000ms);
  EXPECT_EQ(order, (std::vector<ParallelClient::Tag>{2, 1}));
  const std::vector<test::ServedRequest> served = HttpService().Served();
  ASSERT_EQ(served.size(), 3u);
  ASSERT_EQ(served[0].status, 429);
  // The resend is the last request; the wait starts when the client has the
  // 429, which is no earlier than the service had it ready.
  EXPECT_GE(served[2].arrived_ms - served[0].answered_ms, 1000) << "the resend did not wait for Retry-After";
}

// Three 503 replies with no Retry-After, then a normal reply.
TEST_F(ParallelClientTest, BackOffWithoutRetryAfterGrowsFromTheFirstWait) {
  HttpService().Next({{"status", 503}, {"count", 3}, {"body", "{}"}});
  ParallelClient parallel(*client_, 1, RetryPolicy{3, 4ms, 1000ms});
  std::vector<Millis> waits;
  parallel.OnRetry([&](const ParallelClient::RetryNotice& notice) { waits.push_back(notice.wait); });
  parallel.Submit(0, SignRequest(), 30);
  std::optional<Completion> done = parallel.Next();
  ASSERT_TRUE(done && done->reply);
  EXPECT_EQ(done->reply->status, 200);
  ASSERT_EQ(waits.size(), 3u);
  for (std::size_t i = 0; i < waits.size(); ++i) {
    // The full wait doubles from 4 ms: 4, 8 and 16. Each actual wait must lie in [full/2, full],
    // e.g. 2 to 4 ms for the first.
    const long long full = 4LL << i;
    EXPECT_GE(waits[i].count(), full / 2) << i;
    EXPECT_LE(waits[i].count(), full) << i;
  }
}

TEST_F(ParallelClientTest, WindowShrinksUnderThrottlingAndEveryRequestSucceeds) {
  // The service itself throttles any request beyond two in flight, while the client's cap is 8.
  // Throttling is therefore certain and keeps repeating.
  HttpService().Settings({{"delay_ms", 50}, {"max_in_flight", 2}, {"retry_after", "0"}});
  ParallelClient parallel(*client_, 8, RetryPolicy{20, 1ms, 10ms});
  const auto done = RunBatch(parallel, 24);
  ASSERT_EQ(done.size(), 24u);
  for (const auto& [tag, completion] : done) {
    ASSERT_TRUE(completion.reply) << completion.reply.error().text;
    EXPECT_EQ(completion.reply->status, 200) << tag;
  }
  const test::DevServiceCounters counters = HttpService().Counters();
  EXPECT_GT(counters.throttled, 0);
  // Each success is one request and each 429 costs exactly one more, so requests equal 24 plus
  // throttled.
  EXPECT_EQ(counters.requests, 24 + counters.throttled) << "every 429 was resent once, nothing else";
}

// The whole first burst is throttled at once; until a request succeeds again
// the client keeps at most half its cap in flight, however many of the
// throttled requests are ready to go.
TEST_F(ParallelClientTest, AThrottledBurstHalvesTheRequestsInFlight) {
  // The first eight requests wait 500 ms and then get 429 together. Later requests get 200 after
  // 400 ms, which keeps them in flight long enough to be counted.
  HttpService().Next({{"status", 429}, {"retry_after", "0"}, {"body", "{}"}, {"delay_ms", 500}, {"count", 8}});
  HttpService().Next({{"delay_ms", 400}, {"count", 100}});
  ParallelClient parallel(*client_, 8, RetryPolicy{3, 1ms, 10ms});
  const auto done = RunBatch(parallel, 16);
  ASSERT_EQ(done.size(), 16u);
  for (const auto& [tag, completion] : done) {
    ASSERT_TRUE(completion.reply) << completion.reply.error().text;
    EXPECT_EQ(completion.reply->status, 200) << tag;
  }
  const std::vector<test::ServedRequest> served = HttpService().Served();
  const test::AroundThrottle around = test::InFlightAroundFirstThrottle(served);
  // Half of the cap of 8 is 4. The burst must have gone above that before the throttle, and stayed
  // at or below it afterwards.
  EXPECT_GT(around.most_before, 4) << "the first burst never went beyond half the cap\n" << test::Timeline(served);
  ASSERT_GT(around.after, 0) << "nothing was sent between the 429s and the next success\n" << test::Timeline(served);
  EXPECT_LE(around.most_after, 4) << test::Timeline(served);
  EXPECT_LE(parallel.smallest_window(), 4);
}

// Every reply is 503. With two retries each request makes three attempts, so three requests cause
// 9 replies, and the window falls to its floor of 1.
TEST_F(ParallelClientTest, UnavailableServiceEndsWithItsLastReplyAfterTheRetries) {
  HttpService().Settings({{"unavailable", true}, {"retry_after", "0"}});
  ParallelClient parallel(*client_, 3, RetryPolicy{2, 1ms, 10ms});
  const auto done = RunBatch(parallel, 3);
  ASSERT_EQ(done.size(), 3u);
  for (const auto& [tag, completion] : done) {
    ASSERT_TRUE(completion.reply);
    EXPECT_EQ(completion.reply->status, 503);
    EXPECT_EQ(completion.reply->retry_after, "0");
    EXPECT_EQ(completion.attempts, 3);
  }
  EXPECT_EQ(HttpService().Counters().unavailable, 9);
  EXPECT_EQ(parallel.smallest_window(), 1);
}

// attempts == 1 together with two recorded requests shows that a dead reused connection leads
// neither to a resend nor to a retry.
TEST_F(ParallelClientTest, RequestOnAReusedConnectionThatDiesIsNeitherResentNorRetried) {
  ParallelClient parallel(*client_, 2, RetryPolicy{3, 1ms, 10ms});
  parallel.Submit(1, SignRequest(), 30);  // leaves a kept-alive connection
  ASSERT_TRUE(parallel.Next());
  HttpService().Next({{"close", true}});
  parallel.Submit(2, SignRequest(), 30);
  std::optional<Completion> done = parallel.Next();
  ASSERT_TRUE(done);
  ASSERT_FALSE(done->reply) << "status " << done->reply->status;
  EXPECT_EQ(done->reply.error().text, "Server returned nothing (no headers, no data): Empty reply from server");
  EXPECT_EQ(done->attempts, 1);
  const nlohmann::json requests = HttpService().Requests();
  ASSERT_EQ(requests.size(), 2u) << requests.dump();
  EXPECT_EQ(requests[0]["remote_port"], requests[1]["remote_port"]) << "the second request reused the connection";
}

TEST_F(ParallelClientTest, EachAttemptHasItsOwnTimeLimit) {
  // Only the first request to reach the service is delayed 4 s. Both requests have a 1 s limit, so
  // exactly one of them times out.
  HttpService().Next({{"delay_ms", 4000}});
  ParallelClient parallel(*client_, 2);
  parallel.Submit(1, SignRequest(), 1);
  parallel.Submit(2, SignRequest(), 1);
  std::map<ParallelClient::Tag, Completion> done;
  while (std::optional<Completion> completion = parallel.Next()) done.emplace(completion->tag, std::move(*completion));
  ASSERT_EQ(done.size(), 2u);
  const int timed_out = (done.at(1).reply ? 0 : 1) + (done.at(2).reply ? 0 : 1);
  ASSERT_EQ(timed_out, 1) << "only the delayed request runs out of time";
  for (const auto& [tag, completion] : done) {
    if (!completion.reply) {
      EXPECT_THAT(completion.reply.error().text, StartsWith("Timeout was reached: "));
    }
  }
}

// Waits (at most 10 s) until the service is answering `count` requests.
void WaitUntilInFlight(int count) {
  // Gives up after 200 × 50 ms and returns without error, leaving the assertions that follow to
  // fail.
  for (int i = 0; i < 200 && HttpService().Counters().in_flight < count; ++i) std::this_thread::sleep_for(50ms);
}

TEST_F(ParallelClientTest, AbortEndsInFlightRequestsAndHandsBackUnsentOnes) {
  // With a 3 s delay, a cap of 2 and no time limit, two requests are held at the service and two
  // wait unsent when Abort runs.
  HttpService().Settings({{"delay_ms", 3000}});
  ParallelClient parallel(*client_, 2);
  for (ParallelClient::Tag tag = 0; tag < 4; ++tag) parallel.Submit(tag, SignRequest(), 0);
  WaitUntilInFlight(2);
  parallel.Abort();
  std::map<ParallelClient::Tag, Completion> done;
  while (std::optional<Completion> completion = parallel.Next()) done.emplace(completion->tag, std::move(*completion));
  ASSERT_EQ(done.size(), 4u);
  int unsent = 0;
  for (const auto& [tag, completion] : done) {
    ASSERT_FALSE(completion.reply);
    // Requests that were never sent come back with sent false and an error. Only the two in flight
    // carry libcurl's abort text.
    if (!completion.sent) {
      ++unsent;
      continue;
    }
    EXPECT_THAT(completion.reply.error().text, StartsWith("Operation was aborted by an application callback"));
  }
  EXPECT_EQ(unsent, 2);
  EXPECT_LE(HttpService().Counters().requests, 2);
}

// After a first interrupt nothing more is sent, but the replies to the
// requests out are awaited: the service may have acted on them. A second
// interrupt gives those up too.
TEST(ParallelClientDeathTest, AnInterruptSendsNoMoreAndOnlyASecondEndsTheRequestsOut) {
  // Three requests with a cap of 2 mean the third is never sent. One interrupt lets the two in
  // flight finish with 200; two interrupts abort them.
  for (const int interrupts : {1, 2}) {
    HttpService().Reset();
    HttpService().Settings({{"delay_ms", 1500}});
    // The child leaves with _exit so that it does not stop the shared services.
    EXPECT_EXIT(
        {
          HttpClient client;
          ParallelClient parallel(client, 2);
          platform::InstallInterruptHandler();
          parallel.Submit(1, SignRequest(), 0);
          parallel.Submit(2, SignRequest(), 0);
          parallel.Submit(3, SignRequest(), 0);
          WaitUntilInFlight(2);
          for (int i = 0; i < interrupts; ++i) raise(SIGINT);
          int answered = 0;
          int aborted = 0;
          int unsent = 0;
          while (std::optional<Completion> done = parallel.Next()) {
            if (!done->sent) ++unsent;
            else if (done->reply && done->reply->status == 200) ++answered;
            else if (!done->reply &&
                     done->reply.error().text.rfind("Operation was aborted by an application callback", 0) == 0) ++aborted;
          }
          const bool expected = unsent == 1 && (interrupts == 1 ? answered == 2 : aborted == 2);
          _exit(expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << interrupts << " interrupt(s)";
  }
}

// OnRetry calls Abort during the 30 s wait. The completion then carries the 429 reply itself, not
// an error, and no resend goes out.
TEST_F(ParallelClientTest, AbortEndsAWaitingResendWithItsLastReply) {
  HttpService().Next({{"status", 429}, {"retry_after", "30"}, {"body", "busy"}});
  ParallelClient parallel(*client_, 1, RetryPolicy{3, 1ms, 60000ms});
  bool throttled = false;
  parallel.OnRetry([&](const ParallelClient::RetryNotice&) {
    throttled = true;
    parallel.Abort();
  });
  parallel.Submit(5, SignRequest(), 30);
  std::optional<Completion> done = parallel.Next();
  ASSERT_TRUE(done);
  EXPECT_TRUE(throttled);
  ASSERT_TRUE(done->reply);
  EXPECT_EQ(done->reply->status, 429);
  EXPECT_EQ(done->reply->body, "busy");
  EXPECT_TRUE(done->sent);
  EXPECT_FALSE(parallel.Next());
  EXPECT_EQ(HttpService().Requests().size(), 1u);
}

// The cookie is set through client_'s own Post, and the ParallelClient built from it must send
// that cookie back.
TEST_F(ParallelClientTest, SharesCookiesWithTheClientItWasMadeFrom) {
  HttpService().Next({{"set_cookie", "session=s1; Path=/"}});
  const ServiceRequest request = SignRequest();
  ASSERT_TRUE(client_->Post(request.url, request.headers, request.body, 30));
  ParallelClient parallel(*client_, 2);
  parallel.Submit(1, SignRequest(), 30);
  ASSERT_TRUE(parallel.Next());
  const nlohmann::json requests = HttpService().Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["headers"].value("Cookie", ""), "session=s1");
}

// Mode 2 goes to the https service over TLS with the trust of client_.
TEST_F(ParallelClientTest, HttpsWithTheClientsTrustAndAppKey) {
  ParallelClient parallel(*client_, 2);
  for (ParallelClient::Tag tag = 0; tag < 3; ++tag) parallel.Submit(tag, SignRequest(2), 30);
  int answered = 0;
  while (std::optional<Completion> done = parallel.Next()) {
    ASSERT_TRUE(done->reply) << done->reply.error().text;
    EXPECT_TRUE(JudgeSignReply(config::SignMode::kCipherHttps, done->reply->body)) << done->reply->body;
    ++answered;
  }
  EXPECT_EQ(answered, 3);
  EXPECT_EQ(HttpsService().Requests().size(), 3u);
}

TEST_F(ParallelClientTest, UntrustedCertificateFailsTheRequest) {
  // With both variables unset at construction, the client has only the system roots, so the test
  // CA fails and no request reaches the service.
  std::unique_ptr<HttpClient> untrusting;  // the system's roots only
  {
    testing::ScopedEnv file("SSL_CERT_FILE", std::nullopt);
    testing::ScopedEnv dir("SSL_CERT_DIR", std::nullopt);
    untrusting = std::make_unique<HttpClient>();
  }
  ParallelClient parallel(*untrusting, 2);
  parallel.Submit(1, SignRequest(2), 30);
  std::optional<Completion> done = parallel.Next();
  ASSERT_TRUE(done);
  ASSERT_FALSE(done->reply);
  EXPECT_THAT(done->reply.error().text, StartsWith("SSL peer certificate or SSH remote key was not OK"));
  EXPECT_TRUE(HttpsService().Requests().empty());
}

// LogRetry writes one warning line. The test expects it to hold the path, the status, the wait
// formatted as seconds with three decimals, and the retry number 2 in the client's own wording.
TEST(LogRetry, WarnsWithPathStatusAndWait) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  // Logs are sent to a temporary file and restored to stdout before reading, so later tests still
  // log normally.
  logging::SetOutput(out);
  LogRetry("/data/a.bin", {3, 2, 429, 1500ms});
  logging::SetOutput(stdout);
  // Rewinding is needed to read back from the start of the file that was just written.
  std::rewind(out);
  char line[512] = {};
  ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
  std::fclose(out);
  EXPECT_THAT(line, HasSubstr("level=warning"));
  EXPECT_THAT(line, HasSubstr("/data/a.bin"));
  EXPECT_THAT(line, HasSubstr("429"));
  EXPECT_THAT(line, HasSubstr("1.500s"));
  EXPECT_THAT(line, HasSubstr("第2次"));
}

}  // namespace
}  // namespace qm::service

namespace qm::service {
namespace {

// The handles of a parallel batch carry the same redirect rules and URL check
// as the one-request client: the key stays with the configured origin, https
// does not turn into http, and a URL without a host goes nowhere.
TEST_F(ParallelClientTest, SharesTheRedirectRulesAndTheUrlCheck) {
  // Mode 2 against the https service: the request carries the Appkey header.
  HttpsService().Next({{"redirect_to", "http://" + HttpService().address() + "/cipher/v1/cipher/cdbPkcs7DetachSignEx"}});
  // The same request as the others but with an empty host part, so it goes through the URL check
  // on the batch handles.
  ServiceRequest hostless = SignRequest();
  hostless.url = "http:///" + HttpService().address() + "/cipher/v1/cipher/cdbPkcs7DetachSignEx";
  ParallelClient parallel(*client_, 2);
  parallel.Submit(0, SignRequest(2), 30);
  parallel.Submit(1, std::move(hostless), 30);
  std::map<ParallelClient::Tag, Completion> done;
  while (std::optional<Completion> completion = parallel.Next()) done.emplace(completion->tag, std::move(*completion));
  ASSERT_EQ(done.size(), 2u);
  // Tag 0 is redirected from https to plain http and refused, even though the target is a working
  // service.
  ASSERT_FALSE(done[0].reply) << done[0].reply->body;
  EXPECT_EQ(done[0].reply.error().text,
            "拒绝重定向到http://" + HttpService().address() + "：HTTPS请求不转向未加密的地址");
  ASSERT_FALSE(done[1].reply) << done[1].reply->body;
  EXPECT_EQ(done[1].reply.error().text, "URL using bad/illegal format or missing URL: No host part in the URL");
  // Neither the refused redirect nor the hostless URL reached the plain service.
  EXPECT_TRUE(HttpService().Requests().empty()) << HttpService().Requests().dump();
}

}  // namespace
}  // namespace qm::service
