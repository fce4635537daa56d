#pragma once
// The one HTTP client of the process, through which every round trip with the
// signing service goes. It keeps its connection alive between requests, so a
// batch pays for one connection set-up (and one TLS handshake), and keeps
// the cookies a service sets for the rest of the run.

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace qm::service {

namespace detail {
class Session;
}

// A reply as it came: the HTTP status and the whole (decoded) body.
struct Reply {
  long status = 0;
  std::string body;
  std::string retry_after;  // the last reply's Retry-After header, as sent; empty without one
};

// One request header, name and value. An empty value still goes out, as
// "Name:" with nothing after it.
using Header = std::pair<std::string, std::string>;

// The largest reply body accepted; a longer one ends the request.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{16} << 20;
// The error text of a reply body over kMaxReplyBytes.
inline constexpr const char* kReplyTooLarge = "响应数据超过16MiB";

class HttpClient {
 public:
  // Takes the extra trust anchors from SSL_CERT_FILE and SSL_CERT_DIR as they
  // are now. Throws qm::Stop when libcurl cannot provide a handle.
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Posts `body` to `url` with `headers` (Content-Type, Accept, ...), sent
  // once, and returns the reply whatever its HTTP status. The whole request
  // may take at most `timeout_sec` seconds; zero or less means no limit.
  // Every failure to obtain a complete reply (bad URL, connection, TLS
  // verification, time-out, the tenth redirect in a row, a reply broken off
  // or over kMaxReplyBytes, a second interrupt: the first lets the reply
  // arrive) is an Error with libcurl's text.
  // Not for concurrent use: the requests of a run go one after another.
  Expected<Reply> Post(const std::string& url, const std::vector<Header>& headers, const std::string& body,
                       long long timeout_sec);

  // The trust anchors and the cookies, DNS answers and TLS sessions, which a
  // ParallelClient made from this client shares.
  detail::Session& session() { return *session_; }

 private:
  std::unique_ptr<detail::Session> session_;  // declared first: outlives the handle
  void* curl_ = nullptr;  // CURL*, kept out of this header
  std::string error_buffer_;
};

// The process-wide client, created on first use: at the first round trip of
// the run.
HttpClient& ServiceClient();

}  // namespace qm::service
