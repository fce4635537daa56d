/*
 * Runs service requests concurrently through libcurl's multi interface on one driver thread, and
 * resends throttled ones after a wait. Submit queues a job in ready_. The driver moves it into a
 * free Slot, performs the transfer and files the result in done_. A throttled reply with retries
 * left goes instead to waiting_, with a due time and a notice in notices_, and returns to ready_
 * once due. Next hands out notices, then completions. The queues, running_ and smallest_window_
 * are guarded by mutex_, which the driver holds except while it polls.
 */
#include "service/parallel_client.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <ctime>

#include "logging/logger.h"
#include "platform/platform.h"
#include "service/transfer.h"

namespace qm::service {

namespace {

using Steady = std::chrono::steady_clock;

// The longest the loop sleeps without looking at the interrupt flag; a
// signal also cuts the wait short.
constexpr int kMaxPollMs = 200;

CURLM* Multi(void* multi) { return static_cast<CURLM*>(multi); }

// Splits milliseconds into seconds and a zero-padded remainder, so 1500 ms reads "1.500s" and 5 ms
// reads "0.005s".
std::string SecondsText(Millis wait) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03llds", static_cast<long long>(wait.count() / 1000),
                static_cast<long long>(wait.count() % 1000));
  return text;
}

}  // namespace

// A job lives in exactly one place at a time: ready_, a slot, or waiting_. Its result then goes to
// done_.
struct ParallelClient::Job {
  Tag tag;
  ServiceRequest request;
  long long timeout_sec;
  long long attempts = 0;
  std::optional<Reply> last;  // the throttled reply while waiting to be resent
  Steady::time_point due;
};

// The easy handle is created the first time the slot is used and kept for later jobs.
// CURLOPT_PRIVATE points back at the slot.
struct ParallelClient::Slot {
  CURL* curl = nullptr;
  std::string error_buffer = std::string(CURL_ERROR_SIZE, '\0');
  std::unique_ptr<detail::Exchange> exchange;
  std::unique_ptr<Job> job;  // none while the slot is free
  std::uint64_t send = 0;    // InFlightWindow's number of this attempt
};

// There is one slot per unit of the window's cap, and the multi handle allows no more connections
// than that. The driver starts last, once the slots exist.
ParallelClient::ParallelClient(HttpClient& client, int concurrency, RetryPolicy policy)
    : client_(client),
      policy_(policy),
      window_(concurrency),
      smallest_window_(window_.size()),
      random_(std::random_device{}()) {
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) throw Stop("cannot create the HTTP client");
  multi_ = multi;
  const long cap = window_.cap();
  curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, cap);
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, cap);
  for (int i = 0; i < window_.cap(); ++i) slots_.push_back(std::make_unique<Slot>());
  driver_ = std::thread([this] { Drive(); });
}

// stopping_ is set under the lock, and the multi wake-up ends the driver's poll. Only after join
// are the handles still holding a job removed and freed.
ParallelClient::~ParallelClient() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  CURLM* multi = Multi(multi_);
  curl_multi_wakeup(multi);
  driver_.join();
  for (const auto& slot : slots_) {
    if (slot->curl == nullptr) continue;
    if (slot->job) curl_multi_remove_handle(multi, slot->curl);
    curl_easy_cleanup(slot->curl);
  }
  curl_multi_cleanup(multi);
}

// Counts everything not yet taken by Next, including completions in done_. With cap 8, running 5,
// ready 1, waiting 1 and done 0, the total of 7 still leaves room.
bool ParallelClient::HasRoom() const {
  std::lock_guard lock(mutex_);
  const std::size_t unfinished =
      static_cast<std::size_t>(running_) + ready_.size() + waiting_.size() + done_.size();
  return unfinished < static_cast<std::size_t>(window_.cap());
}

int ParallelClient::window() const {
  std::lock_guard lock(mutex_);
  return window_.size();
}

int ParallelClient::smallest_window() const {
  std::lock_guard lock(mutex_);
  return smallest_window_;
}

void ParallelClient::Submit(Tag tag, ServiceRequest request, long long timeout_sec) {
  auto job = std::make_unique<Job>();
  job->tag = tag;
  job->request = std::move(request);
  job->timeout_sec = timeout_sec;
  {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(job));
  }
  curl_multi_wakeup(Multi(multi_));
}

// Sets the flag without taking the lock, then wakes the driver's poll so it sees the flag at once.
void ParallelClient::Abort() {
  abort_ = true;
  curl_multi_wakeup(Multi(multi_));
}

bool ParallelClient::GivingUp() const { return abort_ || detail::InterruptGivesUpRequests(); }

// Notices go out before completions, so a retry is reported before a later result. The call
// returns nothing only when no job is running, ready or waiting and done_ is empty.
std::optional<ParallelClient::Completion> ParallelClient::Next() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!notices_.empty()) {
      const RetryNotice notice = notices_.front();
      notices_.pop_front();
      if (on_retry_) {
        // The hook may Submit or Abort.
        lock.unlock();
        on_retry_(notice);
        lock.lock();
      }
      continue;
    }
    if (!done_.empty()) {
      Completion completion = std::move(done_.front());
      done_.pop_front();
      return completion;
    }
    if (running_ == 0 && ready_.empty() && waiting_.empty()) return std::nullopt;
    finished_.wait(lock);
  }
}

// Each pass first acts on abort or interrupt, or else starts due and ready work. It then advances
// the transfers and finally waits outside the lock.
void ParallelClient::Drive() {
  platform::BlockInterruptsInThisThread();
  CURLM* multi = Multi(multi_);
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // On giving up, transfers under way are cut off and every unsent job is reported at once.
    if (GivingUp()) {
      EndInFlight();
      DropUnsent();
    } else if (platform::InterruptRequested()) {
      // The service may act on what it has been sent: those replies are
      // awaited, nothing more goes out.
      DropUnsent();
    } else {
      WakeDueRetries();
      StartReady();
    }
    Perform();
    // finished_ is also woken when all work is over, so that a waiting Next can return nothing.
    if (!done_.empty() || !notices_.empty() || (running_ == 0 && ready_.empty() && waiting_.empty())) {
      finished_.notify_all();
    }
    const int timeout = PollTimeoutMs();
    lock.unlock();
    // Submit, Abort and the destructor cut the wait short; the interrupt
    // flags are looked at at least every kMaxPollMs.
    curl_multi_poll(multi, nullptr, 0, timeout, nullptr);
    lock.lock();
  }
}

// A job still holding a throttled reply is reported with that reply. A job never sent is reported
// with an error and its attempt count.
void ParallelClient::DropUnsent() {
  for (auto& job : ready_) {
    // A resend that was due but not yet out still has its last reply.
    if (job->last) done_.push_back({job->tag, std::move(*job->last), true, job->attempts});
    else done_.push_back({job->tag, Error{"not sent: the batch was stopped"}, false, job->attempts});
  }
  ready_.clear();
  for (auto& job : waiting_) done_.push_back({job->tag, std::move(*job->last), true, job->attempts});
  waiting_.clear();
}

// Giving up is already true here, so Finish files every cut transfer in done_ and none in
// waiting_.
void ParallelClient::EndInFlight() {
  for (const auto& slot : slots_) {
    if (slot->job && slot->exchange) Finish(*slot, CURLE_ABORTED_BY_CALLBACK);
  }
}

// stable_partition moves the due jobs to the tail in their order. Pushing them to the front from
// the back keeps that order: due A then B become A, B ahead of every new request.
void ParallelClient::WakeDueRetries() {
  const auto now = Steady::now();
  // Resends go ahead of new requests: they have waited already.
  auto due = std::stable_partition(waiting_.begin(), waiting_.end(), [&](const auto& job) { return job->due > now; });
  for (auto it = waiting_.end(); it != due;) ready_.push_front(std::move(*--it));
  waiting_.erase(due, waiting_.end());
}

int ParallelClient::PollTimeoutMs() const {
  long long timeout = kMaxPollMs;
  const auto now = Steady::now();
  for (const auto& job : waiting_) {
    // The +1 rounds up the truncated milliseconds. A job due in 49.4 ms gives 50, so the poll does
    // not end just before the job is due. A job past due gives 0.
    const long long left = std::chrono::duration_cast<Millis>(job->due - now).count() + 1;
    timeout = std::clamp(left, 0LL, timeout);
  }
  return static_cast<int>(timeout);
}

// The loop stops at the current window size, which can be below the cap once throttling has shrunk
// it.
void ParallelClient::StartReady() {
  CURLM* multi = Multi(multi_);
  while (!ready_.empty() && running_ < window_.size()) {
    const auto free = std::find_if(slots_.begin(), slots_.end(), [](const auto& slot) { return !slot->job; });
    Slot& slot = **free;  // running_ < window <= slots: one is free
    if (slot.curl == nullptr) {
      slot.curl = curl_easy_init();
      if (slot.curl == nullptr) {
        // On this thread a Stop would end the process with nothing recorded.
        std::unique_ptr<Job> job = std::move(ready_.front());
        ready_.pop_front();
        done_.push_back({job->tag, Error{"cannot create the HTTP client"}, true, job->attempts});
        continue;
      }
      client_.session().Configure(slot.curl, slot.error_buffer.data(), &abort_);
      curl_easy_setopt(slot.curl, CURLOPT_PRIVATE, &slot);
    }
    slot.job = std::move(ready_.front());
    ready_.pop_front();
    Job& job = *slot.job;
    ++job.attempts;
    slot.exchange = std::make_unique<detail::Exchange>(job.request.url, job.request.headers, job.request.body,
                                                       job.timeout_sec);
    slot.exchange->Attach(slot.curl);
    slot.send = window_.NoteSend();
    // The handle is reused, so a message left from an earlier transfer is cleared first.
    slot.error_buffer[0] = '\0';
    ++running_;
    // running_ was raised before the add, so a failure lowers it again. The attempt never went
    // out, so the reported count leaves it out.
    if (const CURLMcode code = curl_multi_add_handle(multi, slot.curl); code != CURLM_OK) {
      // Not sent, but not dropped either: the file fails with the reason.
      --running_;
      slot.exchange->Finish(slot.curl, CURLE_OK, "");
      done_.push_back({job.tag, Error{curl_multi_strerror(code)}, true, job.attempts - 1});
      slot.exchange.reset();
      slot.job.reset();
    }
  }
}

void ParallelClient::Perform() {
  CURLM* multi = Multi(multi_);
  int still_running = 0;
  curl_multi_perform(multi, &still_running);
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    void* slot = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &slot);
    Finish(*static_cast<Slot*>(slot), message->data.result);
  }
}

// The handle is removed from the multi and the slot freed before the result is filed, so the slot
// can take the next ready job.
void ParallelClient::Finish(Slot& slot, int code) {
  Expected<Reply> reply = slot.exchange->Finish(slot.curl, static_cast<CURLcode>(code), slot.error_buffer.c_str());
  curl_multi_remove_handle(Multi(multi_), slot.curl);
  --running_;
  slot.exchange.reset();
  std::unique_ptr<Job> job = std::move(slot.job);

  // A throttled reply is recorded against this attempt's send number, whether or not it is
  // retried. smallest_window_ keeps the lowest window size seen.
  if (reply && IsThrottled(reply->status)) {
    window_.OnThrottled(slot.send);
    smallest_window_ = std::min(smallest_window_, window_.size());
    // With retries set to 2, the first and second throttled replies are resent and the third is
    // final. The jitter is drawn from [0, 1).
    if (job->attempts <= policy_.retries && !GivingUp() && !platform::InterruptRequested()) {
      const std::optional<Millis> asked = ParseRetryAfter(reply->retry_after, std::time(nullptr));
      const double random = std::uniform_real_distribution<double>(0.0, 1.0)(random_);
      const RetryNotice notice{job->tag, job->attempts, reply->status, RetryWait(policy_, job->attempts, asked, random)};
      notices_.push_back(notice);
      job->due = Steady::now() + notice.wait;
      job->last = std::move(*reply);
      waiting_.push_back(std::move(job));
      return;
    }
  } else if (reply) {
    window_.OnAnswered();
  }
  // Errors change nothing in the window. A throttled reply that is not resent is final as it came.
  done_.push_back({job->tag, std::move(reply), true, job->attempts});
}

// Logs a warning naming the path, the HTTP status, the wait and the number of the coming resend.
void LogRetry(const std::string& path, const ParallelClient::RetryNotice& notice) {
  logging::LogWarning({path + " 服务繁忙(HTTP " + std::to_string(notice.status) + ")，" + SecondsText(notice.wait) +
                       "后第" + std::to_string(notice.retry) + "次重发"});
}

}  // namespace qm::service
