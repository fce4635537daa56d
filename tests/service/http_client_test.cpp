/*
 * Exercises HttpClient::Post against the shared development services, plain and https. Each test
 * scripts a service with Next or Settings, sends requests, and inspects what the service recorded
 * through Requests. The fixture resets both services before every test, so scripted replies and
 * recorded requests never carry over from one test to the next. The cases cover replies of any
 * status, transport failures returned as error text, the redirect limit, the reply size cap, gzip,
 * connection reuse, cookies, time limits, certificate trust, redirect rules for the key and the
 * scheme, hostless URLs, the exact request bytes and interrupts. Error text is matched by its
 * start, which is either libcurl's message or the client's own wording.
 */
#include "service/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/version.h"
#include "platform/platform.h"
#include "service_env.h"
#include "support/forward_proxy.h"

namespace qm::service {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::ClientTrusting;
using testing::HttpService;
using testing::HttpsService;
using testing::ScopedEnv;
using testing::TestTls;

// The largest reply body the client takes, written out: the test must not
// move with the constant it checks.
constexpr std::size_t kSixteenMiB = 16 * 1024 * 1024;

// The signing endpoint on every development service. The redirect tests also send this path alone
// as a relative Location.
const std::string kPath = "/cipher/v1/cipher/cdbPkcs7DetachSignEx";
// Headers that most tests send. The wire test expects them in this order, after the client's own
// User-Agent and Accept-Encoding headers.
const std::vector<Header> kJsonHeaders = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};

// Only the prefix depends on `scheme`, so callers must pass "https" themselves for the https
// services.
std::string UrlOf(const test::DevService& service, const std::string& scheme = "http") {
  return scheme + "://" + service.address() + kPath;
}

// A TCP socket bound to a free port of 127.0.0.1; `port` gets the port.
int BindLoopback(int* port) {
  // SOCK_CLOEXEC keeps this descriptor out of processes that the tests start with exec, such as
  // openssl.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port is left at zero, so bind asks the kernel for any free port. getsockname then reads
  // back the port that was chosen.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // A failed bind only marks the test as failed; the descriptor is still returned to the caller.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) ADD_FAILURE() << "bind failed";
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  *port = ntohs(address.sin_port);
  return fd;
}

// A port on which nothing listens: bound and never listened on, and kept so
// for the whole test program, so that no other process can take it.
int ClosedPort() {
  // A function-local static is set up once, on the first call. Here that first call happens while
  // the parameter list below is built. The descriptor is never closed, so the port stays bound but
  // not listening, and a connect to it is refused.
  static const int port = [] {
    int bound = 0;
    BindLoopback(&bound);
    return bound;
  }();
  return port;
}

// Resetting in SetUp gives every test an empty record of requests and no leftover scripted replies
// on either service.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HttpService().Reset();
    HttpsService().Reset();
  }
  // One client per test. The reuse and cookie tests depend on several Posts going through this
  // same object.
  HttpClient client_;
};

// A 500 status with a body that is not JSON still counts as a reply, not an error. Judging the
// status and the body is left to the caller.
TEST_F(HttpClientTest, ReplyIsReturnedWhateverItsStatus) {
  HttpService().Next({{"status", 500}, {"body", "not json at all"}});
  Expected<Reply> reply = client_.Post(UrlOf(HttpService()), kJsonHeaders, "{}", 30);
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->status, 500);
  EXPECT_EQ(reply->body, "not json at all");
}

// One way a Post gets no reply at all. `directive` scripts the service, and `url` overrides the
// address that is dialled.
struct FailureCase {
  std::string name;
  nlohmann::json directive;  // null: none
  std::string url;           // "": the http service's signing endpoint; "-": empty
  long long timeout_sec;
  std::string text_start;    // libcurl's own words
};

// gtest prints the case name in failure messages instead of a byte dump of the struct.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class TransportFailureTest : public HttpClientTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TransportFailureTest, NoReplyIsAnErrorWithLibcurlsText) {
  const FailureCase& c = GetParam();
  // A null directive leaves the service answering normally, so those cases fail on their URL
  // alone.
  if (!c.directive.is_null()) HttpService().Next(c.directive);
  const std::string url = c.url.empty() ? UrlOf(HttpService()) : c.url == "-" ? "" : c.url;
  Expected<Reply> reply = client_.Post(url, kJsonHeaders, "{}", c.timeout_sec);
  // The streamed message reads reply->status. It is evaluated only when the assertion fails, which
  // means reply then holds a value.
  ASSERT_FALSE(reply) << "status " << reply->status << " body " << reply->body.substr(0, 100);
  // The check is on the start of the text because libcurl adds detail after its own phrase, such
  // as the elapsed time after a timeout.
  EXPECT_THAT(reply.error().text, StartsWith(c.text_start));
}

// The numbers are chosen around each limit. A 4000 ms delay exceeds the 1 s limit. Ten redirects
// exceed the nine that are followed. A body of kSixteenMiB + 1 bytes is one byte over the cap, and
// its error text is the client's own, not libcurl's.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransportFailureTest,
    ::testing::Values(
        FailureCase{"TimeOut", {{"delay_ms", 4000}}, "", 1, "Timeout was reached: "},
        FailureCase{"ConnectionDroppedWithoutReply", {{"close", true}}, "", 30,
                    "Server returned nothing (no headers, no data): Empty reply from server"},
        FailureCase{"TenthRedirect", {{"redirect_to", kPath}, {"count", 10}}, "", 30,
                    "Number of redirects hit maximum amount: Maximum (9) redirects followed"},
        FailureCase{"ReplyOverSixteenMiB", {{"body", std::string(kSixteenMiB + 1, 'x')}}, "", 30, "响应数据超过16MiB"},
        FailureCase{"EmptyUrl", nullptr, "-", 30, "URL using bad/illegal format or missing URL"},
        FailureCase{"UrlWithoutHost", nullptr, "http://", 30, "URL using bad/illegal format or missing URL"},
        FailureCase{"NothingListening", nullptr, "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x", 30,
                    "Couldn't connect to server: "}),
    [](const auto& info) { return info.param.name; });

// The pair to TenthRedirect: nine redirects followed by a normal reply. That is one original
// request plus nine follows, which makes the ten recorded requests.
TEST_F(HttpClientTest, NineRedirectsInARowAreFollowed) {
  HttpService().Next({{"redirect_to", kPath}, {"count", 9}});
  HttpService().Next({{"body", "arrived"}});
  Expected<Reply> reply = client_.Post(UrlOf(HttpService()), kJsonHeaders, "{}", 30);
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->body, "arrived");
  const nlohmann::json requests = HttpService().Requests();
  ASSERT_EQ(requests.size(), 10u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[9]["method"], "GET") << "a 302 turns a POST into a GET";
}

// Two recorded requests prove that the body {"n":2} was sent only once, even though the reused
// connection closed without answering.
TEST_F(HttpClientTest, RequestOnAReusedConnectionThatDiesWithoutReplyIsNotSentAgain) {
  ASSERT_TRUE(client_.Post(UrlOf(HttpService()), kJsonHeaders, "{}", 30));  // leaves a kept-alive connection
  HttpService().Next({{"close", true}});
  Expected<Reply> reply = client_.Post(UrlOf(HttpService()), kJsonHeaders, R"({"n":2})", 30);
  ASSERT_FALSE(reply) << "status " << reply->status << " body " << reply->body;
  EXPECT_EQ(reply.error().text, "Server returned nothing (no headers, no data): Empty reply from server");
  const nlohmann::json requests = HttpService().Requests();
  ASSERT_EQ(requests.size(), 2u) << requests.dump();
  // An equal remote port means the same TCP connection on the client side.
  EXPECT_EQ(requests[0]["remote_port"], requests[1]["remote_port"]) << "the second request reused the connection";

  // The client recovers: the next request goes out once on a fresh connection.
  Expected<Reply> next = client_.Post(UrlOf(HttpService()), kJsonHeaders, R"({"n":3})", 30);
  ASSERT_TRUE(next) << next.error().text;
  // The third request is counted here, which shows that the failed one was not slipped in again
  // before it.
  EXPECT_EQ(HttpService().Requests().size(), 3u);
  EXPECT_EQ(HttpService().Requests()[2]["body"], R"({"n":3})");
}

// The lower edge of the cap: exactly kSixteenMiB bytes pass, while ReplyOverSixteenMiB shows that
// one byte more fails.
TEST_F(HttpClientTest, ReplyOfExactlySixteenMiBIsAccepted) {
  HttpService().Next({{"body", std::string(kSixteenMiB, 'y')}});
  Expected<Reply> reply = client_.Post(UrlOf(HttpService()), kJsonHeaders, "{}", 30);
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->body.size(), kSixteenMiB);
}

// The body repeats "compressible " 500 times, 6500 bytes plus the JSON wrapping, so the gzip
// stream differs clearly from the text that must come back.
TEST_F(HttpClientTest, GzipIsRequestedAndDecoded) {
  std::string body = "{\"resultCode\":20000,\"data\":\"";
  for (int i = 0; i < 500; ++i) body += "compressible ";
  body += "\"}";
  HttpService().Next({{"gzip", true}, {"body", body}});
  Expected<Reply> reply = client_.Post(UrlOf(HttpService()), kJsonHeaders, "{}", 30);
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->body, body);
  // The client asks for gzip itself; the caller's headers do not include Accept-Encoding.
  EXPECT_EQ(HttpService().Requests()[0]["headers"]["Accept-Encoding"], "gzip");
}

// Three Posts on one client. Equal remote ports show that one kept-alive connection served all
// three.
TEST_F(HttpClientTest, RequestsShareOneKeptAliveConnection) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client_.Post(UrlOf(HttpService()), kJsonHeaders, "{}", 30));
  const nlohmann::json requests = HttpService().Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1]["remote_port"], requests[0]["remote_port"]);
  EXPECT_EQ(requests[2]["remote_port"], requests[0]["remote_port"]);
}

// The first reply sets a cookie with a Path attribute. The second request must send back only
// name=value, and the first must carry no Cookie header.
TEST_F(HttpClientTest, CookiesAreKeptInMemoryAndSentBack) {
  HttpService().Next({{"set_cookie", "session=s1; Path=/"}});
  ASSERT_TRUE(client_.Post(UrlOf(HttpService()), kJsonHeaders, "{}", 30));
  ASSERT_TRUE(client_.Post(UrlOf(HttpService()), kJsonHeaders, "{}", 30));
  const nlohmann::json requests = HttpService().Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0]["headers"].contains("Cookie"));
  EXPECT_EQ(requests[1]["headers"].value("Cookie", ""), "session=s1");
}

// The parameter is the timeout_sec passed to Post.
class NoTimeLimitTest : public HttpClientTest, public ::testing::WithParamInterface<long long> {};

TEST_P(NoTimeLimitTest, ASlowServiceIsAwaited) {
  // A delay of 1500 ms would fail any positive limit of one second. The tests expect 0 and -5 to
  // wait for the reply.
  HttpService().Next({{"delay_ms", 1500}, {"body", "late"}});
  Expected<Reply> reply = client_.Post(UrlOf(HttpService()), kJsonHeaders, "{}", GetParam());
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->body, "late");
}

INSTANTIATE_TEST_SUITE_P(ZeroOrNegative, NoTimeLimitTest, ::testing::Values(0LL, -5LL));

// ---- TLS ----------------------------------------------------------------------

// A folder of the form SSL_CERT_DIR expects: the CA under its subject hash.
std::string HashedCaDir(const test::TempDir& dir, const std::string& ca_file) {
  // The tool is found at a fixed path first and otherwise through a PATH lookup.
  const std::string openssl = std::filesystem::exists("/usr/bin/openssl") ? "/usr/bin/openssl" : "openssl";
  // x509 -hash prints the subject-name hash. SSL_CERT_DIR lookups search for a file named
  // <hash>.0.
  const test::RunResult hash = test::Run({openssl, "x509", "-hash", "-noout", "-in", ca_file});
  EXPECT_EQ(hash.status, 0) << hash.err;
  const std::string folder = dir / "certs";
  // The output is cut at its first newline to get the bare hash. The file then holds a copy of the
  // CA certificate.
  test::WriteFile(folder + "/" + hash.out.substr(0, hash.out.find('\n')) + ".0", test::ReadFile(ca_file));
  return folder;
}

// via_file and via_dir choose whether SSL_CERT_FILE and SSL_CERT_DIR point at the test CA.
// `trusted` is the expected outcome.
struct TrustCase {
  std::string name;
  bool via_file, via_dir;
  bool trusted;
};

void PrintTo(const TrustCase& c, std::ostream* out) { *out << c.name; }

class TlsTrustTest : public HttpClientTest, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(TlsTrustTest, PeerIsVerifiedAgainstSystemRootsAndTheEnvironmentsCa) {
  const TrustCase& c = GetParam();
  test::TempDir dir;
  const std::string folder = HashedCaDir(dir, TestTls().ca_file);
  // The client is built inside the scope, but Post runs after both variables are restored. The
  // test therefore shows that the trust settings are taken when the client is constructed.
  std::unique_ptr<HttpClient> client;
  {
    ScopedEnv file("SSL_CERT_FILE", c.via_file ? std::optional(TestTls().ca_file) : std::nullopt);
    ScopedEnv certs("SSL_CERT_DIR", c.via_dir ? std::optional(folder) : std::nullopt);
    client = std::make_unique<HttpClient>();
  }
  Expected<Reply> reply = client->Post(UrlOf(HttpsService(), "https"), kJsonHeaders, "{}", 30);
  if (c.trusted) {
    EXPECT_TRUE(reply) << reply.error().text;
  } else {
    ASSERT_FALSE(reply);
    EXPECT_THAT(reply.error().text, StartsWith("SSL peer certificate or SSH remote key was not OK"));
  }
}

// The test CA is not among the system roots, so with neither variable set the handshake must fail.
INSTANTIATE_TEST_SUITE_P(Cases, TlsTrustTest,
                         ::testing::Values(TrustCase{"CaFile", true, false, true},
                                           TrustCase{"CaDir", false, true, true},
                                           TrustCase{"Both", true, true, true},
                                           TrustCase{"SystemRootsOnly", false, false, false}),
                         [](const auto& info) { return info.param.name; });

// The certificate is signed by a CA the client trusts but names wrong.example, so only the
// host-name check can reject it. The error names the host that was dialled, and no HTTP request
// reaches the service.
TEST(TlsNameTest, CertificateForAnotherNameIsRefused) {
  test::TempDir dir;
  const test::TlsFiles tls = test::MakeTestCertificates(dir.path(), "DNS:wrong.example");
  test::DevService service({tls.cert_file, tls.key_file, std::nullopt, "", true});
  std::unique_ptr<HttpClient> client = ClientTrusting(tls.ca_file);
  Expected<Reply> reply = client->Post(UrlOf(service, "https"), kJsonHeaders, "{}", 30);
  ASSERT_FALSE(reply);
  EXPECT_THAT(reply.error().text, StartsWith("SSL peer certificate or SSH remote key was not OK"));
  EXPECT_THAT(reply.error().text, HasSubstr("127.0.0.1"));
  EXPECT_TRUE(service.Requests().empty());
}

// ---- redirects ---------------------------------------------------------------------

// A second https service from the same test CA, on another port: another
// origin that a client trusting the CA would talk to.
test::DevService& OtherHttpsService() {
  // The static is started once for the whole program. It uses the same certificate as
  // HttpsService, so trust is identical and only the port, and with it the origin, differs.
  static test::DevService service({TestTls().cert_file, TestTls().key_file, std::nullopt, "", true});
  return service;
}

// kSameRelative redirects with a bare path, and kSameAbsolute redirects with a full URL back to
// the origin.
enum class Target { kPlainHttp, kOtherHttps, kSameRelative, kSameAbsolute };

struct RedirectCase {
  std::string name;
  bool from_https;
  bool with_key;
  Target to;
  std::string refusal;  // the end of the error text; "": the redirect is followed
};

void PrintTo(const RedirectCase& c, std::ostream* out) { *out << c.name; }

class RedirectTest : public HttpClientTest, public ::testing::WithParamInterface<RedirectCase> {
 protected:
  void SetUp() override {
    HttpClientTest::SetUp();
    // This extra service keeps state across tests, just like the two services that the base
    // fixture resets.
    OtherHttpsService().Reset();
  }
};

// The client's own refusal suffixes. They are compared verbatim after the target's scheme and
// address.
const std::string kToPlain = "：HTTPS请求不转向未加密的地址";
const std::string kKeyStays = "：应用密钥只发往所配置的服务地址";

TEST_P(RedirectTest, GoesWhereTheKeyAndTheSchemeAllow) {
  const RedirectCase& c = GetParam();
  test::DevService& origin = c.from_https ? HttpsService() : HttpService();
  const std::string scheme = c.from_https ? "https" : "http";
  // For the same-origin targets the target is the origin itself, so both Next calls below queue on
  // one service: first the redirect, then the body.
  test::DevService& target = c.to == Target::kPlainHttp    ? HttpService()
                             : c.to == Target::kOtherHttps ? OtherHttpsService()
                                                           : origin;
  const std::string target_scheme = c.to == Target::kPlainHttp ? "http" : c.to == Target::kOtherHttps ? "https" : scheme;
  // Only kSameRelative sends the path alone. For example, SameOriginRelativeKeepsTheKey gets a
  // redirect whose Location is just kPath.
  const std::string location = c.to == Target::kSameRelative ? kPath : UrlOf(target, target_scheme);
  origin.Next({{"redirect_to", location}});
  target.Next({{"body", "arrived"}});

  std::vector<Header> headers = kJsonHeaders;
  // This header is what the key rule looks at.
  if (c.with_key) headers.emplace_back("Appkey", testing::kAppKey);
  // Trusting the test CA lets both https services complete the handshake, so only the redirect
  // rules can refuse.
  const std::unique_ptr<HttpClient> client = ClientTrusting(TestTls().ca_file);
  Expected<Reply> reply = client->Post(UrlOf(origin, scheme), headers, "{}", 30);

  const nlohmann::json seen = target.Requests();
  if (!c.refusal.empty()) {
    ASSERT_FALSE(reply) << reply->body;
    // The refusal text is a prefix, the target origin without its path, and the case's suffix.
    EXPECT_EQ(reply.error().text, "拒绝重定向到" + target_scheme + "://" + target.address() + c.refusal);
    // Nothing went on: the origin had the one request, the target none.
    EXPECT_EQ(origin.Requests().size(), 1u);
    // This check is skipped when the target is the origin, because that service's one request is
    // already counted above.
    if (&target != &origin) {
      EXPECT_TRUE(seen.empty()) << seen.dump();
    }
    return;
  }
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->body, "arrived");
  ASSERT_FALSE(seen.empty());
  // The last recorded request is the followed one. For same-origin cases the original POST comes
  // before it in the same list.
  const nlohmann::json& last = seen.back();
  EXPECT_EQ(last["method"], "GET") << "a 302 turns a POST into a GET";
  // The key arrives exactly when it was sent, which covers both its being kept on the same origin
  // and its absence otherwise.
  EXPECT_EQ(last["headers"].contains("Appkey"), c.with_key) << last.dump();
  if (c.with_key) {
    EXPECT_EQ(last["headers"]["Appkey"], testing::kAppKey);
  }
}

// HttpToHttpsIsFollowed carries no key, so it tests only that moving from http to https is
// allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, RedirectTest,
    ::testing::Values(RedirectCase{"HttpsToHttpWithKeyIsRefused", true, true, Target::kPlainHttp, kToPlain},
                      RedirectCase{"HttpsToHttpWithoutKeyIsRefused", true, false, Target::kPlainHttp, kToPlain},
                      RedirectCase{"KeyToAnotherOriginIsRefused", true, true, Target::kOtherHttps, kKeyStays},
                      RedirectCase{"AnotherOriginWithoutKeyIsFollowed", true, false, Target::kOtherHttps, ""},
                      RedirectCase{"HttpToHttpsIsFollowed", false, false, Target::kOtherHttps, ""},
                      RedirectCase{"SameOriginRelativeKeepsTheKey", true, true, Target::kSameRelative, ""},
                      RedirectCase{"SameOriginAbsoluteKeepsTheKey", true, true, Target::kSameAbsolute, ""}),
    [](const auto& info) { return info.param.name; });

// ---- a URL without a host ---------------------------------------------------------

// libcurl on its own reads "http:///127.0.0.1:PORT/..." as a URL whose host is
// 127.0.0.1:PORT, the way an empty address gives "http:///cipher/...": here it
// would reach the service, directly or through the proxy.
TEST_F(HttpClientTest, AUrlWithoutAHostFailsBeforeAnythingIsSent) {
  for (const bool proxied : {false, true}) {
    SCOPED_TRACE(proxied ? "through a proxy" : "direct");
    test::ForwardProxy proxy;
    ScopedEnv variable("http_proxy", proxied ? std::optional(proxy.url()) : std::nullopt);
    ScopedEnv bypass("no_proxy", std::nullopt);
    ScopedEnv bypass_upper("NO_PROXY", std::nullopt);
    HttpClient client;
    Expected<Reply> reply = client.Post("http:///" + HttpService().address() + kPath, kJsonHeaders, "{}", 30);
    ASSERT_FALSE(reply) << reply->body;
    EXPECT_EQ(reply.error().text, "URL using bad/illegal format or missing URL: No host part in the URL");
    // An empty proxy record as well shows that the URL is rejected before any connection is
    // opened.
    EXPECT_TRUE(proxy.Requests().empty());
    EXPECT_TRUE(HttpService().Requests().empty()) << HttpService().Requests().dump();
  }
}

// ---- the request on the wire -------------------------------------------------------

// Accepts one connection on loopback, keeps the request's exact bytes and
// answers "{}". cpp-httplib drops headers with empty values, so the
// development service cannot show them.
class RawCapture {
 public:
  // The listening socket is ready and port_ is set before the thread starts, because Serve reads
  // fd_ at once.
  RawCapture() {
    fd_ = BindLoopback(&port_);
    if (listen(fd_, 1) != 0) ADD_FAILURE() << "listen failed";
    thread_ = std::thread([this] { Serve(); });
  }
  ~RawCapture() {
    // join waits until Serve has handled one connection, so a test that builds a RawCapture must
    // send it a request.
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  // The bytes received; call after the request is done.
  const std::string& request() const { return request_; }

 private:
  // Serve keeps reading until the blank line and a Content-Length header have both arrived and the
  // body is complete. Example: with the blank line found at offset 166 and "Content-Length: 15",
  // need is 166 + 4 + 15 = 185. stoul stops at the \r that ends the number.
  void Serve() {
    const int connection = accept(fd_, nullptr, nullptr);
    char buffer[4096];
    std::size_t need = std::string::npos;
    while (need == std::string::npos || request_.size() < need) {
      const ssize_t n = read(connection, buffer, sizeof buffer);
      if (n <= 0) break;
      request_.append(buffer, static_cast<std::size_t>(n));
      const std::size_t head_end = request_.find("\r\n\r\n");
      const std::size_t length_at = request_.find("Content-Length: ");
      if (head_end != std::string::npos && length_at != std::string::npos) {
        // 16 is the length of "Content-Length: ". The match is case-sensitive and exact.
        need = head_end + 4 + std::stoul(request_.substr(length_at + 16));
      }
    }
    // Connection: close keeps the client from keeping this one-shot connection for reuse.
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    // The result of write is ignored, and the attribute only silences the unused-variable warning.
    [[maybe_unused]] const ssize_t written = write(connection, reply.data(), reply.size());
    close(connection);
  }

  int fd_ = -1;
  int port_ = 0;
  // Written only by the serve thread, and always before the reply goes out. So once Post has
  // returned, every byte is already here.
  std::string request_;
  std::thread thread_;
};

// The expected bytes fix the header order: request line, Host, User-Agent, Accept-Encoding, then
// the caller's headers in the order given. The empty Appkey goes out as "Appkey:" with no space.
// Content-Length is 15, the size of {"b64Data":"x"}, and no other headers are sent.
TEST_F(HttpClientTest, RequestGoesOutAsGivenWithEmptyHeaderValuesKept) {
  RawCapture capture;
  std::vector<Header> headers = kJsonHeaders;
  headers.emplace_back("Appkey", "");
  const std::string body = R"({"b64Data":"x"})";
  Expected<Reply> reply = client_.Post("http://127.0.0.1:" + std::to_string(capture.port()) + "/p", headers, body, 30);
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->body, "{}");
  const std::string expected = "POST /p HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(capture.port()) +
                               "\r\nUser-Agent: Quillmark/" QM_RELEASE_VERSION "\r\nAccept-Encoding: gzip\r\n"
                               "Content-Type: application/json\r\nAccept: application/json\r\nAppkey:\r\n"
                               "Content-Length: 15\r\n\r\n" + body;
  EXPECT_EQ(capture.request(), expected);
}

// ---- interrupts ------------------------------------------------------------------

// A first interrupt lets the reply to the request out arrive (the service
// may have acted on it); a second gives the request up.
TEST(HttpClientDeathTest, OnlyASecondInterruptAbortsTheTransfer) {
  // The URL is computed in the parent, before EXPECT_EXIT forks the child.
  const std::string url = UrlOf(HttpService());
  for (const int interrupts : {1, 2}) {
    // This is a plain TEST with no fixture, so the reset happens here, once per round.
    HttpService().Reset();
    // The signals are raised before Post and its limit is 0, so the transfer is ended only by the
    // handler's state. With one interrupt the delayed 200 arrives; with two, the transfer fails
    // with libcurl's abort text.
    HttpService().Next({{"delay_ms", 1000}});
    // The child leaves with _exit so that it does not stop the shared services.
    EXPECT_EXIT(
        {
          HttpClient client;
          platform::InstallInterruptHandler();
          for (int i = 0; i < interrupts; ++i) raise(SIGINT);
          Expected<Reply> reply = client.Post(url, kJsonHeaders, "{}", 0);
          const bool aborted =
              !reply && reply.error().text.rfind("Operation was aborted by an application callback", 0) == 0;
          _exit((interrupts == 1 ? reply && reply->status == 200 : aborted) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << interrupts << " interrupt(s)";
  }
}

}  // namespace
}  // namespace qm::service
