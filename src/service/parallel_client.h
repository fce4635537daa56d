#pragma once
// Several round trips with the signing service at once, for a batch that has
// `concurrency` set above 1. Against a service that answers in 20 ms, one
// request at a time costs 20 ms a file however fast the client is; N requests
// in flight over N kept-alive connections cost a twentieth of that each.
//
// Every request goes out with the settings of the process's HttpClient (and
// shares its cookies): the same time-out per request, connection limits,
// proxies, TLS verification, reply limit and the rule that a request is never
// silently sent twice. What is added is the answer to an overloaded service:
// replies with status 429 or 503 are resent up to RetryPolicy::retries times
// after the wait the service asks for (or a growing, jittered one), and the
// number in flight shrinks while the service keeps throttling (see
// InFlightWindow in retry.h).
//
// The transfers run on a thread of the client's own, so they go on (and a
// reply that arrives in time is kept) while the batch waits for a digest or
// for the audit collector. A batch drives it from one thread:
//
//   ParallelClient client(ServiceClient(), EffectiveConcurrency(config), {EffectiveRetries(config)});
//   client.OnRetry([&](const ParallelClient::RetryNotice& n) { LogRetry(paths[n.tag], n); });
//   for (;;) {
//     while (client.HasRoom() && <a prepared file is at hand>) client.Submit(index, BuildRequest(...), config.TimeoutSec);
//     std::optional<ParallelClient::Completion> done = client.Next();
//     if (!done) break;  // nothing left in flight and nothing more to submit
//     <judge done->reply as the reply of HttpClient::Post; audit, record, bar>
//   }

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "service/http_client.h"
#include "service/request.h"
#include "service/retry.h"

namespace qm::service {

namespace detail {
class Exchange;
}

class ParallelClient {
 public:
  using Tag = std::uint64_t;  // the caller's name for a request, handed back with its outcome

  struct Completion {
    Tag tag = 0;
    // What HttpClient::Post would have returned for the last attempt: the
    // reply whatever its status (a 429 or 503 after the last resend, too), or
    // the transport failure with libcurl's text.
    Expected<Reply> reply = Error{};
    // False only for a request that an interrupt or Abort() dropped before it
    // was ever sent: it has no outcome, and `reply` holds no answer. (A
    // request that libcurl refused to start is sent: it fails with that error.)
    bool sent = true;
    long long attempts = 0;  // times it was sent
  };

  struct RetryNotice {
    Tag tag = 0;
    long long retry = 0;  // 1 for the first resend
    long status = 0;      // 429 or 503
    Millis wait{0};       // before the resend goes out
  };

  // Up to `concurrency` requests in flight (at least 1), sent with the
  // settings and the cookies of `client`, which must outlive this object.
  ParallelClient(HttpClient& client, int concurrency, RetryPolicy policy = {});
  ~ParallelClient();
  ParallelClient(const ParallelClient&) = delete;
  ParallelClient& operator=(const ParallelClient&) = delete;

  // Called for each resend, on the thread that calls Next, before Next
  // returns the request's completion; a batch logs it (LogRetry).
  void OnRetry(std::function<void(const RetryNotice&)> hook) { on_retry_ = std::move(hook); }

  // Whether a further Submit keeps the requests not yet handed back by Next
  // (in flight, queued, waiting to be resent or finished) within the
  // concurrency: a batch that submits only then keeps at most that many files
  // open.
  bool HasRoom() const;

  // Queues `request`, sent as soon as the in-flight window allows; the whole
  // request may take at most `timeout_sec` seconds per attempt (zero or less:
  // no limit).
  void Submit(Tag tag, ServiceRequest request, long long timeout_sec);

  // Waits for the next request to be finished and returns it; nothing when no
  // request is left. After the first interrupt nothing new is sent: the
  // requests in flight end with their replies (or failures), those waiting to
  // be resent end with their last reply, and those never sent come back with
  // `sent` false. A second interrupt, or Abort, does the same but also ends
  // the requests in flight at once with libcurl's abort error.
  std::optional<Completion> Next();

  // Gives up the requests as a second interrupt does (see Next); callable
  // from any thread.
  void Abort();

  // The requests currently allowed in flight at once (see InFlightWindow).
  int window() const;
  // The smallest window seen so far.
  int smallest_window() const;

 private:
  struct Job;
  struct Slot;

  // The transfers' thread: everything libcurl is done there.
  void Drive();
  bool GivingUp() const;
  // The rest run on the transfers' thread with mutex_ held.
  void StartReady();
  void Perform();
  void Finish(Slot& slot, int code);
  void DropUnsent();
  void EndInFlight();
  void WakeDueRetries();
  int PollTimeoutMs() const;

  HttpClient& client_;
  RetryPolicy policy_;
  InFlightWindow window_;
  int smallest_window_;
  void* multi_ = nullptr;  // CURLM*, kept out of this header
  std::vector<std::unique_ptr<Slot>> slots_;
  int running_ = 0;
  std::deque<std::unique_ptr<Job>> ready_;
  std::vector<std::unique_ptr<Job>> waiting_;  // throttled, resent when due
  std::deque<Completion> done_;
  std::deque<RetryNotice> notices_;  // for on_retry_, on the caller's thread
  std::atomic<bool> abort_{false};
  std::function<void(const RetryNotice&)> on_retry_;
  std::mt19937_64 random_;
  mutable std::mutex mutex_;  // everything above but the hook and the handles
  std::condition_variable finished_;  // done_ or notices_ grew
  bool stopping_ = false;
  std::thread driver_;  // last: starts once everything above is in place
};

// Logs a resend at warning level: the path, the status that asked for it and
// the wait before it goes out.
void LogRetry(const std::string& path, const ParallelClient::RetryNotice& notice);

}  // namespace qm::service
