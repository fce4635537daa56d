#pragma once
// What every request to the signing service has in common, whether it goes
// out alone (HttpClient) or beside others (ParallelClient): the settings of a
// libcurl handle, the state the handles of one client share, and one
// request's life on a handle. Internal to the service module.

#include <curl/curl.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "service/http_client.h"

namespace qm::service::detail {

// Whether the interrupts so far end the requests in flight (the first one
// only stops new requests).
bool InterruptGivesUpRequests();

// What the handles of one client share: the trust anchors taken from the
// environment when the client was made, and the cookies, DNS answers and TLS
// sessions, so a cookie set on one connection goes back on every other.
class Session {
 public:
  // Takes SSL_CERT_FILE and SSL_CERT_DIR as they are now. Throws qm::Stop
  // when libcurl cannot provide a share handle.
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Sets every option of `curl` that does not depend on the request. libcurl
  // writes its error detail into `error_buffer` (CURL_ERROR_SIZE bytes), which
  // must live as long as the handle. A transfer ends with an abort error when
  // InterruptGivesUpRequests or, if given, when `*abort` becomes true.
  void Configure(CURL* curl, char* error_buffer, const std::atomic<bool>* abort = nullptr);

  struct ExtraTrust {
    std::string file;
    std::string dir;
  };

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user);
  static void Unlock(CURL*, curl_lock_data data, void* user);

  ExtraTrust trust_;
  CURLSH* share_ = nullptr;
  std::mutex locks_[CURL_LOCK_DATA_LAST];
};

// One request on a configured handle, from Attach to Finish. The url, headers
// and body are copied or referenced only while attached: `body` must outlive
// the exchange.
class Exchange {
 public:
  Exchange(const std::string& url, const std::vector<Header>& headers, const std::string& body, long long timeout_sec);
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Sets the request's options on `curl`; the exchange must stay where it
  // is until Finish.
  void Attach(CURL* curl);
  // Clears the request's options from `curl` and returns what HttpClient::Post
  // documents for the transfer that ended with `code`.
  Expected<Reply> Finish(CURL* curl, CURLcode code, const char* error_buffer);

 private:
  friend class Session;  // installs the callbacks below on every handle
  static std::size_t ReadBody(char* buffer, std::size_t size, std::size_t count, void* user);
  static int SeekBody(void* user, curl_off_t offset, int origin);
  static std::size_t NoteReplyHeader(char* line, std::size_t size, std::size_t count, void* user);
  static std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user);
  // Whether the reply header `line` lets the transfer go on; false, with
  // refusal_ set, for the Location of a redirect that would take the request
  // from https to another scheme or its key to another origin.
  bool AllowRedirect(std::string_view line);

  std::string url_;
  curl_slist* headers_ = nullptr;
  const std::string* body_;
  long timeout_ms_;
  // The body is handed to libcurl piece by piece so that the client decides
  // when it may be sent again. libcurl silently repeats a request whose
  // reused connection died before any reply arrived; the service may have
  // acted on the first one (and the request is to be sent once), so that
  // repeat is refused. Rewinding after a reply began (a redirect that keeps
  // the method) stays allowed.
  std::size_t offset_ = 0;
  bool reply_started_ = false;
  bool resend_refused_ = false;
  std::string reply_body_;
  std::string retry_after_;
  bool too_large_ = false;
  // libcurl reads a URL without a host ("http:///path", from an empty
  // address) as if the first path segment were the host, and would look that
  // name up or ask the proxy for it; such a URL is never handed to libcurl.
  bool no_host_ = false;
  // Redirects: libcurl sends the custom headers to every host it is sent on
  // to, over any scheme. The key goes only to the origin of the URL asked for.
  CURL* curl_ = nullptr;
  bool carries_key_ = false;
  long reply_status_ = 0;  // of the reply whose headers are being read
  std::string refusal_;
};

}  // namespace qm::service::detail
