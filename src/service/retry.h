#pragma once
// How a batch treats a service that says it is overloaded (HTTP 429 Too Many
// Requests or 503 Service Unavailable): resend after the wait it asks for, or
// after a growing, jittered wait, and keep fewer requests in flight while it
// keeps saying so. Only these two statuses are resent: they say the request
// was refused, not acted on. A request whose connection died after it was
// sent is never resent, since the service may have signed it.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace qm::service {

using Millis = std::chrono::milliseconds;

struct RetryPolicy {
  long long retries = 0;       // resends per request; 0: every reply is final
  Millis first_wait{1000};     // the first back-off, doubled for each further one
  Millis max_wait{60000};      // no wait is longer, Retry-After included
};

// Whether a reply with HTTP status `status` asks to be sent again later.
inline bool IsThrottled(long status) { return status == 429 || status == 503; }

// The wait a Retry-After header value asks for: delta seconds ("120") or an
// HTTP date (any of the three forms HTTP allows), counted from `now`; a date
// in the past is no wait. Nothing for an empty or unreadable value.
std::optional<Millis> ParseRetryAfter(const std::string& value, std::time_t now);

// The wait before resend number `retry` (1 for the first): the Retry-After
// wait when the reply gave a readable one, otherwise first_wait doubled for
// each earlier resend with the upper half drawn at random (so that clients
// throttled together do not come back together), never more than max_wait.
// `random` is a value in [0, 1).
Millis RetryWait(const RetryPolicy& policy, long long retry, const std::optional<Millis>& retry_after, double random);

// The number of requests allowed in flight at once: starts at the cap,
// halves (to no fewer than 1) when the service throttles, and grows by one
// per reply that is not throttled, up to the cap again. A burst of throttled
// replies to requests that were all sent before the last halving halves it
// only once: they are one signal, not many.
class InFlightWindow {
 public:
  explicit InFlightWindow(int cap) : cap_(cap < 1 ? 1 : cap), size_(cap_) {}

  int size() const { return size_; }
  int cap() const { return cap_; }

  // Numbers each send, so that a reply can be matched to the window it was
  // sent under.
  std::uint64_t NoteSend() { return ++sends_; }
  // A throttled reply to the send numbered `send`.
  void OnThrottled(std::uint64_t send);
  // A reply that was not throttled.
  void OnAnswered();

 private:
  int cap_;
  int size_;
  std::uint64_t sends_ = 0;
  std::uint64_t last_cut_ = 0;  // sends up to this number were made before the last halving
};

}  // namespace qm::service
