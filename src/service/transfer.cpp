#include "service/transfer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "base/version.h"
#include "platform/platform.h"
#include "service/reply.h"
#include "service/request.h"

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

// ASCII only: header names and URL schemes and hosts as libcurl gives them.
char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lower(std::string text) {
  for (char& c : text) c = LowerChar(c);
  return text;
}

// Whether `text` starts with `prefix` (given in lower case), whatever its case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (LowerChar(text[i]) != prefix[i]) return false;
  }
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsWithNoCase(a, Lower(std::string(b)));
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Where a request goes: scheme, host and port (the scheme's default when the
// URL names none), in lower case.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
  std::string Text() const { return scheme + "://" + host + ":" + port; }
};

// The origin of `url`, or of `location` read relative to `url` as libcurl
// reads a redirect's Location; nothing when it cannot be read.
std::optional<Origin> OriginOf(const std::string& url, const std::string& location = "") {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return std::nullopt;
  std::optional<Origin> origin;
  bool read = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  if (read && !location.empty()) {
    read = curl_url_set(parsed, CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) == CURLUE_OK;
  }
  char* parts[3] = {nullptr, nullptr, nullptr};
  if (read && curl_url_get(parsed, CURLUPART_SCHEME, &parts[0], 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &parts[1], 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_PORT, &parts[2], CURLU_DEFAULT_PORT) == CURLUE_OK) {
    origin = Origin{Lower(parts[0]), Lower(parts[1]), parts[2]};
  }
  for (char* part : parts) curl_free(part);
  curl_url_cleanup(parsed);
  return origin;
}

// Whether `url` names a scheme but no host: "http://", "http:///path",
// "http://:8080/path".
bool LacksHost(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::string_view authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') return authority.size() < 3 || authority[1] == ']';
  return authority.substr(0, authority.find(':')).empty();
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
  no_host_ = LacksHost(url_);
  carries_key_ = std::any_of(headers.begin(), headers.end(),
                             [](const Header& header) { return EqualsNoCase(header.first, kAppKeyHeader); });
}

Exchange::~Exchange() { curl_slist_free_all(headers_); }

void Exchange::Attach(CURL* curl) {
  curl_ = curl;
  // Without a URL the transfer fails at once, before any name is looked up.
  curl_easy_setopt(curl, CURLOPT_URL, no_host_ ? nullptr : url_.c_str());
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
  curl_ = nullptr;

  if (too_large_) return Error{kReplyTooLarge};
  if (!refusal_.empty()) return Error{refusal_};
  if (no_host_) {
    return Error{std::string(curl_easy_strerror(CURLE_URL_MALFORMAT)) + ": " + curl_url_strerror(CURLUE_NO_HOST)};
  }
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
  if (!exchange->AllowRedirect(text)) return 0;  // ends the transfer before the redirect is followed
  return size * count;
}

bool Exchange::AllowRedirect(std::string_view line) {
  if (StartsWithNoCase(line, "http/")) {
    // "HTTP/1.1 307 Temporary Redirect": the code follows the first blank.
    const std::size_t blank = line.find(' ');
    reply_status_ = blank == std::string_view::npos ? 0 : std::atol(std::string(line.substr(blank + 1, 3)).c_str());
    return true;
  }
  if (reply_status_ < 300 || reply_status_ > 399 || !StartsWithNoCase(line, "location:")) return true;
  const std::string location(Trim(line.substr(9)));
  if (location.empty()) return true;

  char* current = nullptr;
  curl_easy_getinfo(curl_, CURLINFO_EFFECTIVE_URL, &current);
  const std::string from_url = current != nullptr ? current : url_;
  const std::optional<Origin> from = OriginOf(from_url);
  const std::optional<Origin> to = OriginOf(from_url, location);
  // A Location header may be long (libcurl takes up to 100 KiB), and the
  // reason goes into reports and audit messages.
  const std::string where = BoundReason(to ? to->Text() : location);
  if (from && from->scheme == "https" && (!to || to->scheme != "https")) {
    refusal_ = "拒绝重定向到" + where + "：HTTPS请求不转向未加密的地址";
  } else if (carries_key_ && (!to || to != OriginOf(url_))) {
    refusal_ = "拒绝重定向到" + where + "：应用密钥只发往所配置的服务地址";
  }
  return refusal_.empty();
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
