// The judgement of signing and verification replies against arbitrary
// bodies. The first byte picks the signing mode; the rest is the body.
#include <nlohmann/json.hpp>

#include "base/json_escape.h"
#include "fuzz_support.h"
#include "service/reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto sign_way = qm::config::DecodeSignMode(static_cast<signed char>(data[0]) % 5);  // 1, 2, 3, and modes that do not exist
  const std::string body(qm::fuzz::AsText(data + 1, size - 1));

  const qm::Expected<std::string> signature = qm::service::JudgeSignReply(sign_way, body);
  const qm::Status verified = qm::service::JudgeVerifyReply(sign_way, body);

  if (signature && sign_way == qm::config::SignMode::kServer && signature->empty()) {
    qm::fuzz::Fail("mode 3 accepted an empty signature");
  }

  // A body that is no JSON object is the failure text itself, in both
  // judgements. Bytes that are not UTF-8 count as replacement characters.
  const nlohmann::json parsed = nlohmann::json::parse(qm::ToValidUtf8(body), nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object() && !parsed.is_null()) {
    if (signature || signature.error().text != body) qm::fuzz::Fail("sign judgement of a non-object body");
    if (!verified || verified->text != body) qm::fuzz::Fail("verify judgement of a non-object body");
  }
  // Both judgements read the same code: a reply that verifies also has a
  // successful code for signing, so signing can only fail on its signature.
  if (!verified && !signature && signature.error().text.rfind("获取签名数据失败，resultcode=", 0) == 0) {
    qm::fuzz::Fail("verification passed a code that signing refused");
  }
  return 0;
}
