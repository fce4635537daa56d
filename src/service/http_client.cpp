#include "service/http_client.h"

#include "service/transfer.h"

namespace qm::service {

HttpClient::HttpClient() : session_(std::make_unique<detail::Session>()), error_buffer_(CURL_ERROR_SIZE, '\0') {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) throw Stop("cannot create the HTTP client");
  curl_ = curl;
  session_->Configure(curl, error_buffer_.data());
}

HttpClient::~HttpClient() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

Expected<Reply> HttpClient::Post(const std::string& url, const std::vector<Header>& headers, const std::string& body,
                                 long long timeout_sec) {
  CURL* curl = static_cast<CURL*>(curl_);
  detail::Exchange exchange(url, headers, body, timeout_sec);
  exchange.Attach(curl);
  const CURLcode code = curl_easy_perform(curl);
  return exchange.Finish(curl, code, error_buffer_.c_str());
}

HttpClient& ServiceClient() {
  static HttpClient client;
  return client;
}

}  // namespace qm::service
