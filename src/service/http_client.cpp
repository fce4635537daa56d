#include "service/http_client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "platform/platform.h"

namespace qm::service {

namespace {

constexpr long kConnectTimeoutSec = 30;
constexpr long kKeepAliveProbeSec = 30;
constexpr long kMaxIdleConnectionSec = 90;
constexpr long kMaxIdleConnections = 100;
// The tenth redirect in a row fails the request.
constexpr long kMaxRedirects = 9;
constexpr const char* kUserAgent = "Quillmark/1.0";

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

struct Sink {
  std::string body;
  bool too_large = false;
};

// The request body, handed to libcurl piece by piece so that the client
// decides when it may be sent again. libcurl silently repeats a request
// whose reused connection died before any reply arrived; the service may
// have acted on the first one (and the request is to be sent once), so that
// repeat is refused. Rewinding after a reply began (a redirect that keeps
// the method) stays allowed.
struct Upload {
  const std::string* body = nullptr;
  std::size_t offset = 0;
  bool reply_started = false;
  bool resend_refused = false;
};

std::size_t ReadBody(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  const std::size_t bytes = std::min(size * count, upload->body->size() - upload->offset);
  upload->body->copy(buffer, bytes, upload->offset);
  upload->offset += bytes;
  return bytes;
}

int SeekBody(void* user, curl_off_t offset, int origin) {
  auto* upload = static_cast<Upload*>(user);
  if (!upload->reply_started) {
    upload->resend_refused = true;
    return CURL_SEEKFUNC_CANTSEEK;
  }
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > upload->body->size()) {
    return CURL_SEEKFUNC_FAIL;
  }
  upload->offset = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

std::size_t NoteReplyHeader(char*, std::size_t size, std::size_t count, void* user) {
  static_cast<Upload*>(user)->reply_started = true;
  return size * count;
}

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t bytes = size * count;
  if (sink->body.size() + bytes > kMaxReplyBytes) {
    sink->too_large = true;
    return 0;  // makes libcurl end the transfer with a write error
  }
  sink->body.append(data, bytes);
  return bytes;
}

int CheckInterrupt(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return platform::InterruptRequested() ? 1 : 0;
}

// libcurl loads its built-in trust (the system's bundle and certificate
// folder, or the Windows certificate store); this adds the anchors named by SSL_CERT_FILE and SSL_CERT_DIR on
// top, so a private CA can be trusted without losing the system's roots.
template <class Trust>
CURLcode AddTrust(CURL*, void* ssl_ctx, void* user) {
  const auto* trust = static_cast<const Trust*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  // A missing or unreadable source adds nothing; verification then fails on
  // its own if the peer needed it.
  if (!trust->file.empty()) X509_STORE_load_file(store, trust->file.c_str());
  if (!trust->dir.empty()) X509_STORE_load_path(store, trust->dir.c_str());
  ERR_clear_error();
  return CURLE_OK;
}

long TimeoutMillis(long long timeout_sec) {
  if (timeout_sec <= 0) return 0;
  if (timeout_sec > LONG_MAX / 1000) return LONG_MAX;
  return static_cast<long>(timeout_sec * 1000);
}

}  // namespace

HttpClient::HttpClient()
    : trust_{Environment("SSL_CERT_FILE"), Environment("SSL_CERT_DIR")}, error_buffer_(CURL_ERROR_SIZE, '\0') {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  if (curl == nullptr) throw Stop("cannot create the HTTP client");
  curl_ = curl;
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer_.data());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // cookies in memory only
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (platform::IsWindows()) {
    // Windows keeps its trusted roots in its certificate store, not in files:
    // OpenSSL is told to read the store, and no file baked into libcurl at
    // build time is asked for.
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  }
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &AddTrust<ExtraTrust>);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &trust_);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSec);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, kKeepAliveProbeSec);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, kKeepAliveProbeSec);
  curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, kMaxIdleConnectionSec);
  curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, kMaxIdleConnections);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CheckInterrupt);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, &ReadBody);
  curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, &SeekBody);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &NoteReplyHeader);
}

HttpClient::~HttpClient() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

Expected<Reply> HttpClient::Post(const std::string& url, const std::vector<Header>& headers, const std::string& body,
                                 long long timeout_sec) {
  CURL* curl = static_cast<CURL*>(curl_);
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  // Bodies are small; waiting for "100 Continue" would only cost a round trip.
  list = curl_slist_append(list, "Expect:");

  Sink sink;
  Upload upload{&body};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
  curl_easy_setopt(curl, CURLOPT_SEEKDATA, &upload);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &upload);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, TimeoutMillis(timeout_sec));
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_READDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_SEEKDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
  curl_slist_free_all(list);

  if (sink.too_large) return Error{kReplyTooLarge};
  // The same text as when a fresh connection ends without a reply: whether
  // the connection was reused changes nothing for the user.
  if (code != CURLE_OK && upload.resend_refused) {
    return Error{std::string(curl_easy_strerror(CURLE_GOT_NOTHING)) + ": Empty reply from server"};
  }
  if (code != CURLE_OK) {
    std::string text = curl_easy_strerror(code);
    std::string detail = error_buffer_.c_str();  // libcurl clears it before each transfer
    while (!detail.empty() && detail.back() == '\n') detail.pop_back();
    if (!detail.empty() && detail != text) text += ": " + detail;
    return Error{text};
  }
  return Reply{status, std::move(sink.body)};
}

HttpClient& ServiceClient() {
  static HttpClient client;
  return client;
}

}  // namespace qm::service
