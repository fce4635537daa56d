#include "service/transfer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "base/version.h"
#include "platform/platform.h"

namespace qm::service::detail {

namespace {

constexpr long kConnectTimeoutSec = 30;
constexpr long kKeepAliveProbeSec = 30;
constexpr long kMaxIdleConnectionSec = 90;
constexpr long kMaxIdleConnections = 100;
// The tenth redirect in a row fails the request.
constexpr long kMaxRedirects = 9;
constexpr const char* kUserAgent = "Quillmark/" QM_RELEASE_VERSION;

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

int CheckInterrupt(void* abort, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const bool aborted = abort != nullptr && static_cast<const std::atomic<bool>*>(abort)->load();
  return aborted || InterruptGivesUpRequests() ? 1 : 0;
}

// libcurl loads its built-in trust (the system's bundle and certificate
// folder, or the Windows certificate store); this adds the anchors named by SSL_CERT_FILE and SSL_CERT_DIR on
// top, so a private CA can be trusted without losing the system's roots.
CURLcode AddTrust(CURL*, void* ssl_ctx, void* user) {
  const auto* trust = static_cast<const Session::ExtraTrust*>(user);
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

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

// The service may already have acted on a request that is out, so a first
// interrupt lets its reply arrive; only a second one gives it up.
bool InterruptGivesUpRequests() { return platform::InterruptCount() >= 2; }

Session::Session() : trust_{Environment("SSL_CERT_FILE"), Environment("SSL_CERT_DIR")} {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  share_ = curl_share_init();
  if (share_ == nullptr) throw Stop("cannot create the HTTP client");
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Session::Lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Session::Unlock);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

Session::~Session() { curl_share_cleanup(share_); }

void Session::Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<Session*>(user)->locks_[data].lock();
}

void Session::Unlock(CURL*, curl_lock_data data, void* user) { static_cast<Session*>(user)->locks_[data].unlock(); }

void Session::Configure(CURL* curl, char* error_buffer, const std::atomic<bool>* abort) {
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SHARE, share_);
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
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &AddTrust);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &trust_);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSec);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, kKeepAliveProbeSec);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, kKeepAliveProbeSec);
  curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, kMaxIdleConnectionSec);
  curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, kMaxIdleConnections);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CheckInterrupt);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, abort);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Exchange::Collect);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, &Exchange::ReadBody);
  curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, &Exchange::SeekBody);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Exchange::NoteReplyHeader);
}

Exchange::Exchange(const std::string& url, const std::vector<Header>& headers, const std::string& body,
                   long long timeout_sec)
    : url_(url), body_(&body), timeout_ms_(TimeoutMillis(timeout_sec)) {
  for (const auto& [name, value] : headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers_ = curl_slist_append(headers_, line.c_str());
  }
  // Bodies are small; waiting for "100 Continue" would only cost a round trip.
  headers_ = curl_slist_append(headers_, "Expect:");
}

Exchange::~Exchange() { curl_slist_free_all(headers_); }

void Exchange::Attach(CURL* curl) {
  curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers_);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_->size()));
  curl_easy_setopt(curl, CURLOPT_READDATA, this);
  curl_easy_setopt(curl, CURLOPT_SEEKDATA, this);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms_);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
}

Expected<Reply> Exchange::Finish(CURL* curl, CURLcode code, const char* error_buffer) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_READDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_SEEKDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);

  if (too_large_) return Error{kReplyTooLarge};
  // The same text as when a fresh connection ends without a reply: whether
  // the connection was reused changes nothing for the user.
  if (code != CURLE_OK && resend_refused_) {
    return Error{std::string(curl_easy_strerror(CURLE_GOT_NOTHING)) + ": Empty reply from server"};
  }
  if (code != CURLE_OK) {
    std::string text = curl_easy_strerror(code);
    std::string detail = error_buffer;  // libcurl clears it before each transfer
    while (!detail.empty() && detail.back() == '\n') detail.pop_back();
    if (!detail.empty() && detail != text) text += ": " + detail;
    return Error{text};
  }
  return Reply{status, std::move(reply_body_), std::move(retry_after_)};
}

std::size_t Exchange::ReadBody(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t bytes = std::min(size * count, exchange->body_->size() - exchange->offset_);
  exchange->body_->copy(buffer, bytes, exchange->offset_);
  exchange->offset_ += bytes;
  return bytes;
}

int Exchange::SeekBody(void* user, curl_off_t offset, int origin) {
  auto* exchange = static_cast<Exchange*>(user);
  if (!exchange->reply_started_) {
    exchange->resend_refused_ = true;
    return CURL_SEEKFUNC_CANTSEEK;
  }
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > exchange->body_->size()) {
    return CURL_SEEKFUNC_FAIL;
  }
  exchange->offset_ = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

std::size_t Exchange::NoteReplyHeader(char* line, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  exchange->reply_started_ = true;
  const std::string_view text(line, size * count);
  // Each reply of a redirect chain starts with its status line; only the
  // last reply's Retry-After counts.
  if (StartsWithNoCase(text, "http/")) exchange->retry_after_.clear();
  if (StartsWithNoCase(text, "retry-after:")) exchange->retry_after_ = std::string(Trim(text.substr(12)));
  return size * count;
}

std::size_t Exchange::Collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t bytes = size * count;
  if (exchange->reply_body_.size() + bytes > kMaxReplyBytes) {
    exchange->too_large_ = true;
    return 0;  // makes libcurl end the transfer with a write error
  }
  exchange->reply_body_.append(data, bytes);
  return bytes;
}

}  // namespace qm::service::detail
