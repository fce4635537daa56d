/*
 * Builds the URL, headers and JSON body of a sign or verify request for the configured signing
 * mode. Server mode takes its scheme from Tls and its host from Address, and sends certAlias and
 * hashType as well. The other modes use the cipher service's b64Data fields, and only the two
 * cipher modes get a URL.
 */
#include "service/request.h"

#include "base/json_escape.h"

namespace qm::service {

namespace {

std::string CipherUrl(const char* scheme, const std::string& address, Operation operation) {
  return std::string(scheme) + "://" + address +
         (operation == Operation::kSign ? "/cipher/v1/cipher/cdbPkcs7DetachSignEx"
                                        : "/cipher/v1/cipher/cdbPkcs7DetachVerifyEx");
}

std::string ServerUrl(const config::SignVerifyConfig& config, Operation operation) {
  return std::string(config.Tls ? "https" : "http") + "://" + config.Address +
         (operation == Operation::kSign ? "/api/svs/bss/signMessageDetach"
                                        : "/api/svs/bss/verifySignedMessageDetach");
}

}  // namespace

ServiceRequest BuildRequest(const config::SignVerifyConfig& config, Operation operation, const std::string& digest,
                            const std::string& signature) {
  ServiceRequest request;
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  const bool sign = operation == Operation::kSign;

  // Server mode returns early, so the cipher body and the application key header are never added
  // to it.
  if (config.SignWay == config::SignMode::kServer) {
    request.url = ServerUrl(config, operation);
    // hashType always goes out as an empty string; only verify adds b64SignedMessage.
    request.body = sign ? JsonObject({{"b64OriginData", digest}, {"certAlias", config.CertAlias}, {"hashType", ""}})
                        : JsonObject({{"b64OriginData", digest},
                                      {"b64SignedMessage", signature},
                                      {"certAlias", config.CertAlias},
                                      {"hashType", ""}});
    return request;
  }

  // Every mode but 3 speaks the cipher service's protocol; only 1 and 2 say where.
  if (config.SignWay == config::SignMode::kCipherHttp) request.url = CipherUrl("http", config.IpaAddress, operation);
  if (config.SignWay == config::SignMode::kCipherHttps) {
    request.url = CipherUrl("https", config.IpaAddressTLS, operation);
    request.headers.emplace_back(kAppKeyHeader, config.AppKey);  // sent even when empty
  }
  // Any mode that reaches here gets this body, even one that left url empty above.
  request.body = sign ? JsonObject({{"b64Data", digest}}) : JsonObject({{"b64Data", digest}, {"b64SignData", signature}});
  return request;
}

}  // namespace qm::service
