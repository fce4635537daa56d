#pragma once
// The request of one round trip: endpoint, headers and body by signing mode.

#include <string>
#include <vector>

#include "config/config.h"
#include "service/http_client.h"

namespace qm::service {

enum class Operation { kSign, kVerify };

// The header that carries the application key. The transfer sends it only to
// the scheme, host and port of the URL asked for: a redirect anywhere else
// fails instead of taking the key along.
inline constexpr const char* kAppKeyHeader = "Appkey";

struct ServiceRequest {
  std::string url;  // empty for a signing mode other than 1, 2 or 3
  std::vector<Header> headers;
  std::string body;  // compact JSON, members in ascending order of name
};

// The request that signs (kSign) or verifies (kVerify, against `signature`)
// the file whose SM3 digest has the Base64 text `digest`, for the signing
// mode, addresses, application key and certificate alias of `config`. The
// addresses go into the URL exactly as configured.
ServiceRequest BuildRequest(const config::SignVerifyConfig& config, Operation operation, const std::string& digest,
                            const std::string& signature);

}  // namespace qm::service
