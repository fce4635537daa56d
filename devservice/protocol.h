#pragma once
// The signing protocol as the cipher service (signing modes 1 and 2) and the
// signature verification server (mode 3) speak it: JSON requests carrying a
// Base64 SM3 digest, JSON replies carrying a code, a message and, when
// signing, a Base64 signature.

#include <string>
#include <string_view>
#include <vector>

#include "sm2_key.h"

namespace qm::devservice {

enum class Peer { kCipher, kVerificationServer };
enum class Operation { kSign, kVerify };

struct Endpoint {
  std::string path;
  Peer peer;
  Operation operation;
};

// The four paths; modes 1 and 2 share theirs and differ only in the scheme.
const std::vector<Endpoint>& Endpoints();

struct Answer {
  int status = 200;
  std::string body;  // one JSON object
};

// Codes of the cipher service's `resultCode` and the verification server's
// `errorCode`.
inline constexpr int kCipherSuccess = 20000;
inline constexpr int kCipherBadRequest = 40000;
inline constexpr int kCipherMismatch = 40001;
inline constexpr int kCipherBadAppKey = 40100;
inline constexpr int kCipherSignFailed = 50000;
inline constexpr int kServerSuccess = 0;
inline constexpr int kServerMismatch = 1;
inline constexpr int kServerBadRequest = 2;
inline constexpr int kServerSignFailed = 3;

// Answers one request to `endpoint` with `body`. When `required_app_key` is
// given, cipher requests must carry it in the Appkey header (`app_key_header`,
// nullptr when the request has none). Never fails: every problem becomes a
// failure code and message in the answer.
Answer Serve(const Endpoint& endpoint, const Sm2Key& key, std::string_view body, const std::string* required_app_key,
             const std::string* app_key_header);

// The failure answer for a request that is not a POST.
Answer WrongMethod(const Endpoint& endpoint);

}  // namespace qm::devservice
