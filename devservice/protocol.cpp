/*
 * Turns one JSON request body into one JSON answer for either peer. Words supplies the peer's
 * member names and codes. Serve checks the cipher app key, the JSON object and a 32-byte Base64
 * digest in that order, then signs the digest or verifies the supplied signature with the Sm2Key.
 * Every outcome of the protocol, failures included, is sent as HTTP 200 with its code in the body;
 * only WrongMethod changes the status.
 */
#include "protocol.h"

#include <nlohmann/json.hpp>

namespace qm::devservice {

namespace {

using Json = nlohmann::ordered_json;

// Member names of each peer's requests and replies.
struct Vocabulary {
  const char* code;
  const char* digest;
  const char* signature_in;   // the signature a verification request carries
  const char* signature_out;  // the signature a signing reply carries
  int success, mismatch, bad_request, sign_failed;
};

// Both vocabularies are function-local statics, built on first use and returned by reference.
const Vocabulary& Words(Peer peer) {
  static const Vocabulary cipher{"resultCode", "b64Data", "b64SignData", "data",
                                 kCipherSuccess, kCipherMismatch, kCipherBadRequest, kCipherSignFailed};
  // The verification server uses one member name for the signature in both directions.
  static const Vocabulary server{"errorCode", "b64OriginData", "b64SignedMessage", "b64SignedMessage",
                                 kServerSuccess, kServerMismatch, kServerBadRequest, kServerSignFailed};
  return peer == Peer::kCipher ? cipher : server;
}

Answer Reply(const Vocabulary& words, int code, const std::string& message, const char* extra_name = nullptr,
             const std::string& extra_value = "") {
  // ordered_json keeps insertion order, so the reply reads code, then message, then the optional
  // extra member.
  Json reply;
  reply[words.code] = code;
  reply["message"] = message;
  if (extra_name != nullptr) reply[extra_name] = extra_value;
  return {200, reply.dump()};
}

// The string member `name` of `request`, or nullptr when it is missing or no string.
const std::string* StringMember(const Json& request, const char* name) {
  const auto it = request.find(name);
  if (it == request.end() || !it->is_string()) return nullptr;
  // The pointer refers into `request` and is valid only while that object lives; in Serve that is
  // the whole call.
  return it->get_ptr<const std::string*>();
}

}  // namespace

const std::vector<Endpoint>& Endpoints() {
  static const std::vector<Endpoint> endpoints{
      {"/cipher/v1/cipher/cdbPkcs7DetachSignEx", Peer::kCipher, Operation::kSign},
      {"/cipher/v1/cipher/cdbPkcs7DetachVerifyEx", Peer::kCipher, Operation::kVerify},
      {"/api/svs/bss/signMessageDetach", Peer::kVerificationServer, Operation::kSign},
      {"/api/svs/bss/verifySignedMessageDetach", Peer::kVerificationServer, Operation::kVerify},
  };
  return endpoints;
}

Answer WrongMethod(const Endpoint& endpoint) {
  const Vocabulary& words = Words(endpoint.peer);
  Answer answer = Reply(words, words.bad_request, "bad request: use POST");
  answer.status = 405;
  return answer;
}

Answer Serve(const Endpoint& endpoint, const Sm2Key& key, std::string_view body, const std::string* required_app_key,
             const std::string* app_key_header) {
  const Vocabulary& words = Words(endpoint.peer);
  // The app key is checked before the body is parsed, so a wrong or missing key is reported even
  // for a malformed body. It applies only to cipher peers.
  if (endpoint.peer == Peer::kCipher && required_app_key != nullptr &&
      (app_key_header == nullptr || *app_key_header != *required_app_key)) {
    return Reply(words, kCipherBadAppKey, "invalid appkey");
  }
  const Json request = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!request.is_object()) return Reply(words, words.bad_request, "bad request: the body is no JSON object");

  const std::string* digest_text = StringMember(request, words.digest);
  if (digest_text == nullptr) return Reply(words, words.bad_request, std::string("bad request: no ") + words.digest);
  const std::optional<std::string> digest = Base64Decode(*digest_text);
  if (!digest) return Reply(words, words.bad_request, std::string("bad request: ") + words.digest + " is no Base64");
  // Decoding alone is not enough: a valid Base64 text of, say, 20 bytes is still rejected here.
  if (digest->size() != 32) {
    return Reply(words, words.bad_request, std::string("bad request: ") + words.digest + " is not 32 bytes");
  }

  if (endpoint.operation == Operation::kSign) {
    const std::string signature = key.Sign(*digest);
    // An empty result from Sign is taken as the signing failure code, not a success with an empty
    // signature.
    if (signature.empty()) return Reply(words, words.sign_failed, "signing failed");
    return Reply(words, words.success, "success", words.signature_out, Base64Encode(signature));
  }

  const std::string* signature_text = StringMember(request, words.signature_in);
  if (signature_text == nullptr) {
    return Reply(words, words.bad_request, std::string("bad request: no ") + words.signature_in);
  }
  const std::optional<std::string> signature = Base64Decode(*signature_text);
  // A signature that is not Base64 is reported as a mismatch, not as a bad request.
  if (!signature || !key.Verify(*digest, *signature)) return Reply(words, words.mismatch, "signature mismatch");
  return Reply(words, words.success, "success");
}

}  // namespace qm::devservice
