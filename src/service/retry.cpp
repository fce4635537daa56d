#include "service/retry.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>

namespace qm::service {

std::optional<Millis> ParseRetryAfter(const std::string& value, std::time_t now) {
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // More digits than a wait could ever use only mean "a long time".
    if (value.size() > 9) return Millis(std::chrono::hours(24 * 365));
    return Millis(std::stoll(value) * 1000);
  }
  // curl_getdate reads the IMF-fixdate, RFC 850 and asctime forms.
  const std::time_t when = curl_getdate(value.c_str(), nullptr);
  if (when == -1) return std::nullopt;
  return Millis(std::max<long long>(0, static_cast<long long>(when) - static_cast<long long>(now)) * 1000);
}

Millis RetryWait(const RetryPolicy& policy, long long retry, const std::optional<Millis>& retry_after, double random) {
  if (retry_after) return std::min(*retry_after, policy.max_wait);
  // Doubling stops long before it could overflow: the cap is reached anyway.
  const long long doublings = std::clamp(retry - 1, 0LL, 30LL);
  const double full = std::min(static_cast<double>(policy.first_wait.count()) * std::ldexp(1.0, static_cast<int>(doublings)),
                               static_cast<double>(policy.max_wait.count()));
  return Millis(static_cast<long long>(full / 2 + full / 2 * std::clamp(random, 0.0, 1.0)));
}

void InFlightWindow::OnThrottled(std::uint64_t send) {
  if (send <= last_cut_) return;
  size_ = std::max(1, size_ / 2);
  last_cut_ = sends_;
}

void InFlightWindow::OnAnswered() { size_ = std::min(cap_, size_ + 1); }

}  // namespace qm::service
