#include "service/round_trip.h"

#include "logging/logger.h"
#include "service/reply.h"

namespace qm::service {

namespace {

Outcome Failed(Error error) { return Outcome{Outcome::Kind::kFailed, "", std::move(error)}; }

}  // namespace

std::optional<Outcome> Precheck(const PreparedFile& file) {
  switch (file.stage()) {
    case PreparedFile::Stage::kRefused:
      return Outcome{Outcome::Kind::kRefused, "", file.error()};
    case PreparedFile::Stage::kReadFailed:
      // A partial digest would get a signature that no longer matches the
      // file, so a read error ends the round trip.
      logging::LogError({file.error()});
      return Failed(Error{file.path() + " 文件读取失败" + file.error().text});
    case PreparedFile::Stage::kStopped:
      // Its callers send nothing once the digests are given up; were one
      // to reach here, a partial digest must still not be signed.
      return Outcome{Outcome::Kind::kRefused, "", file.error()};
    case PreparedFile::Stage::kReady:
      break;
  }
  return std::nullopt;
}

Outcome Judge(Operation operation, config::SignMode mode, const Expected<Reply>& reply) {
  if (!reply) return Failed(reply.error());
  if (operation == Operation::kSign) {
    Expected<std::string> signature = JudgeSignReply(mode, reply->body);
    if (!signature) return Failed(signature.error());
    return Outcome{Outcome::Kind::kSucceeded, std::move(*signature), Error{}};
  }
  if (Status verdict = JudgeVerifyReply(mode, reply->body)) return Failed(*verdict);
  return Outcome{Outcome::Kind::kSucceeded, "", Error{}};
}

Outcome RoundTrip(HttpClient& client, const config::SignVerifyConfig& config, Operation operation,
                  PreparedFile&& prepared, const std::string& signature) {
  PreparedFile file = std::move(prepared);  // closed on every way out
  if (std::optional<Outcome> early = Precheck(file)) return *early;
  const ServiceRequest request = BuildRequest(config, operation, file.digest(), signature);
  const Expected<Reply> reply = client.Post(request.url, request.headers, request.body, config.TimeoutSec);
  return Judge(operation, config.SignWay, reply);
}

}  // namespace qm::service
