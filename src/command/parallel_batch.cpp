#include "command/parallel_batch.h"

#include <optional>
#include <unordered_map>
#include <utility>

#include "base/timefmt.h"
#include "platform/platform.h"
#include "service/digest_pool.h"
#include "service/parallel_client.h"
#include "service/request.h"
#include "service/round_trip.h"

namespace qm::command {

namespace {

// A file whose request is out: kept open until its reply is judged, as the
// sequential round trip keeps it.
struct InFlight {
  service::PreparedFile file;
  std::string time;
};

}  // namespace

// Resends live in the parallel client only, so `retries` alone takes a batch
// there too, with one request in flight.
bool WantsParallel(const Run& run) {
  return config::EffectiveConcurrency(run.config()) > 1 || config::EffectiveRetries(run.config()) > 0;
}

Status RunParallel(Run& run, Batch& batch, service::Operation operation, std::vector<BatchFile> files,
                   const std::function<bool(const service::PreparedFile&)>& skip) {
  const config::SignVerifyConfig& config = run.config();
  const int concurrency = config::EffectiveConcurrency(config);

  std::vector<service::DigestPool::Job> jobs;
  jobs.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) jobs.push_back({i, files[i].path});
  service::DigestPool pool(std::move(jobs), static_cast<std::size_t>(concurrency), 0, skip);

  service::ParallelClient client(run.client(), concurrency,
                                 service::RetryPolicy{config::EffectiveRetries(config)});
  client.OnRetry([&](const service::ParallelClient::RetryNotice& notice) {
    service::LogRetry(files[notice.tag].path, notice);
  });

  std::unordered_map<std::size_t, InFlight> in_flight;
  bool feeding = true;
  for (;;) {
    while (feeding && client.HasRoom() && !platform::InterruptRequested()) {
      std::optional<service::DigestPool::Ready> ready = pool.Next();
      if (!ready) {
        feeding = false;
        break;
      }
      if (platform::InterruptRequested()) {
        // Prepared, but never to be sent: no outcome.
        ready->file.Close();
        break;
      }
      const BatchFile& item = files[ready->tag];
      // Formatted only for a file that gets an outcome: a re-run passes over
      // most files.
      const auto time = [&] { return Timestamp(ready->started); };
      if (std::optional<service::Outcome> early = service::Precheck(ready->file)) {
        ready->file.Close();
        if (auto err = batch.Complete(item.order, item.path, time(), std::move(*early))) {
          client.Abort();
          return err;
        }
        continue;
      }
      if (ready->passed_over) {
        if (auto err = batch.Skip()) {
          client.Abort();
          return err;
        }
        continue;
      }
      client.Submit(ready->tag, service::BuildRequest(config, operation, ready->file.digest(), item.signature),
                    config.TimeoutSec);
      in_flight.emplace(ready->tag, InFlight{std::move(ready->file), time()});
    }
    if (platform::InterruptRequested()) feeding = false;

    std::optional<service::ParallelClient::Completion> done = client.Next();
    if (!done) break;
    auto found = in_flight.find(done->tag);
    InFlight sent = std::move(found->second);
    in_flight.erase(found);
    if (!done->sent) continue;  // dropped by an interrupt before it went out: no outcome
    service::Outcome outcome = service::Judge(operation, config.SignWay, done->reply);
    sent.file.Close();
    const BatchFile& item = files[done->tag];
    if (auto err = batch.Complete(item.order, item.path, sent.time, std::move(outcome), FileFacts::Of(sent.file))) {
      client.Abort();
      return err;
    }
  }
  return std::nullopt;
}

}  // namespace qm::command
