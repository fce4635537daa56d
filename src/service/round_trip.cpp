#include "service/round_trip.h"

#include "logging/logger.h"
#include "service/reply.h"
#include "service/request.h"

namespace qm::service {

namespace {

struct Outcome {
  const char* success;
  const char* failure;
};

Outcome Words(Operation operation) {
  return operation == Operation::kSign ? Outcome{"签名成功", "签名失败"} : Outcome{"验签成功", "验签失败"};
}

// Steps shared by both operations; the signature on success (empty when
// verifying) or the failure text.
Expected<std::string> RoundTrip(HttpClient& client, audit::AuditWriter& audit, const config::SignVerifyConfig& config,
                                PreparedFile&& prepared, Operation operation, const std::string& signature) {
  PreparedFile file = std::move(prepared);  // closed on every way out
  const Outcome words = Words(operation);
  auto fail = [&](const Error& error) -> Expected<std::string> {
    audit.Send(file.path(), words.failure, error.text);
    file.Close();
    return error;
  };

  switch (file.stage()) {
    case PreparedFile::Stage::kRefused:
      return file.error();
    case PreparedFile::Stage::kReadFailed:
      // A partial digest would get a signature that no longer matches the
      // file, so a read error ends the round trip.
      logging::LogError({file.error()});
      return fail(Error{file.path() + " 文件读取失败" + file.error().text});
    case PreparedFile::Stage::kReady:
      break;
  }

  const ServiceRequest request = BuildRequest(config, operation, file.digest(), signature);
  Expected<Reply> reply = client.Post(request.url, request.headers, request.body, config.TimeoutSec);
  if (!reply) return fail(reply.error());

  Expected<std::string> result = std::string();
  if (operation == Operation::kSign) {
    result = JudgeSignReply(config.SignWay, reply->body);
  } else if (Status verdict = JudgeVerifyReply(config.SignWay, reply->body)) {
    result = *verdict;
  }
  if (!result) return fail(result.error());
  audit.Send(file.path(), words.success, "");
  file.Close();
  return result;
}

}  // namespace

Expected<std::string> Sign(HttpClient& client, audit::AuditWriter& audit, const config::SignVerifyConfig& config,
                           PreparedFile&& file) {
  return RoundTrip(client, audit, config, std::move(file), Operation::kSign, "");
}

Status Verify(HttpClient& client, audit::AuditWriter& audit, const config::SignVerifyConfig& config,
              PreparedFile&& file, const std::string& signature) {
  Expected<std::string> result = RoundTrip(client, audit, config, std::move(file), Operation::kVerify, signature);
  if (!result) return result.error();
  return std::nullopt;
}

Expected<std::string> GetSignResponse(HttpClient& client, audit::AuditWriter& audit,
                                      const config::SignVerifyConfig& config, const std::string& path) {
  return Sign(client, audit, config, Prepare(path));
}

Status GetVerifyResponse(HttpClient& client, audit::AuditWriter& audit, const config::SignVerifyConfig& config,
                         const std::string& path, const std::string& signature) {
  return Verify(client, audit, config, Prepare(path), signature);
}

}  // namespace qm::service
