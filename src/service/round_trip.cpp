#include "service/round_trip.h"

#include "logging/logger.h"
#include "service/parallel_client.h"
#include "service/reply.h"

namespace qm::service {

namespace {

Outcome Failed(Error error) { return Outcome{Outcome::Kind::kFailed, "", std::move(error)}; }

// The request sent once, or, with `retries` set, resent while the service
// says it is overloaded: the policy and the log lines of a batch, through the
// batch's own client with one request in flight.
Expected<Reply> Send(HttpClient& client, const config::SignVerifyConfig& config, const std::string& path,
                     ServiceRequest request) {
  const long long retries = config::EffectiveRetries(config);
  if (retries == 0) return client.Post(request.url, request.headers, request.body, config.TimeoutSec);
  ParallelClient resender(client, 1, RetryPolicy{retries});
  resender.OnRetry([&path](const ParallelClient::RetryNotice& notice) { LogRetry(path, notice); });
  resender.Submit(0, std::move(request), config.TimeoutSec);
  std::optional<ParallelClient::Completion> done = resender.Next();
  if (!done) return Error{"not sent: the request was stopped"};
  return std::move(done->reply);
}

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
  return Judge(operation, config.SignWay,
               Send(client, config, file.path(), BuildRequest(config, operation, file.digest(), signature)));
}

}  // namespace qm::service
