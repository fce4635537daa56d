#include "service/reply.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/json_escape.h"

namespace qm::service {

namespace {

using Json = nlohmann::json;

constexpr const char* kSignFailure = "获取签名数据失败，resultcode=";
constexpr const char* kVerifyFailure = "验签失败，resultcode=";
constexpr const char* kNoSignature = "获取签名数据失败，签名数据不存在或为空";

// The reply object, or nothing when the body is not one JSON object. The
// literal null stands for an object without members. Bytes that are not
// UTF-8 (a service answering in a legacy code page) read as U+FFFD instead
// of making the whole reply unreadable.
std::optional<Json> ParseObject(const std::string& body) {
  Json reply = Json::parse(ToValidUtf8(body), nullptr, /*allow_exceptions=*/false);
  if (reply.is_null()) return Json::object();
  if (!reply.is_object()) return std::nullopt;
  return reply;
}

// The code member truncated toward zero; nothing when it is missing or no
// number. Numbers count as double-precision values, and one outside the
// 64-bit range gives the most negative code, as the hardware conversion does.
std::optional<std::int64_t> Code(const Json& reply, const char* name) {
  const auto it = reply.find(name);
  if (it == reply.end() || !it->is_number()) return std::nullopt;
  const double value = std::trunc(it->get<double>());
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (!(value >= -kLimit && value < kLimit)) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// The `message` member as text: a string as it is, nothing for missing or
// null, and the compact JSON form of any other value.
std::string Message(const Json& reply) {
  const auto it = reply.find("message");
  if (it == reply.end() || it->is_null()) return "";
  if (it->is_string()) return BoundReason(it->get_ref<const std::string&>());
  return BoundReason(it->dump());
}

struct Judged {
  std::optional<Json> reply;  // nothing: the body is no JSON object
  std::optional<Error> failure;
};

Judged Judge(config::SignMode mode, const std::string& body, const char* failure_prefix) {
  Judged judged{ParseObject(body), std::nullopt};
  if (!judged.reply) {
    judged.failure = Error{BoundReason(body)};
    return judged;
  }
  const bool server = mode == config::SignMode::kServer;
  const char* code_name = server ? "errorCode" : "resultCode";
  const std::int64_t success = server ? 0 : 20000;
  const std::optional<std::int64_t> code = Code(*judged.reply, code_name);
  if (code != success) {
    judged.failure = Error{failure_prefix + std::to_string(code.value_or(0)) + ",messsage=" + Message(*judged.reply)};
  }
  return judged;
}

}  // namespace

std::string BoundReason(std::string_view text) {
  if (text.size() <= kReasonBytes) return std::string(text);
  std::size_t end = kReasonBytes;
  // Back off over continuation bytes (10xxxxxx) to the start of the
  // character that the cut would split; a lead byte is left out with them.
  // Bytes that are no UTF-8 at all are cut where they are.
  for (std::size_t back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++back) --end;
  return std::string(text.substr(0, end)) + "…（全文共" + std::to_string(text.size()) + "字节）";
}

Expected<std::string> JudgeSignReply(config::SignMode mode, const std::string& body) {
  Judged judged = Judge(mode, body, kSignFailure);
  if (judged.failure) return *judged.failure;
  const Json& reply = *judged.reply;

  std::string signature;
  if (mode == config::SignMode::kServer) {
    const auto it = reply.find("b64SignedMessage");
    if (it == reply.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return Error{kNoSignature};
    signature = it->get<std::string>();
  } else if (const auto it = reply.find("data"); it != reply.end() && it->is_string()) {
    signature = it->get<std::string>();
  }
  return signature;
}

Status JudgeVerifyReply(config::SignMode mode, const std::string& body) {
  return Judge(mode, body, kVerifyFailure).failure;
}

}  // namespace qm::service
