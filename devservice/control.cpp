/*
 * A signing request passes through Enter on arrival and Leave once its answer is ready; both run
 * under one mutex, so the request log, the counters and the shared event sequence stay consistent
 * across worker threads. Directives queued by Push are handed out by Take, one request at a time,
 * each repeating until its count runs out. Configure and Reset change the settings that Enter
 * reads. InstallRoutes exposes all of these as JSON endpoints under /_control/.
 */
#include "control.h"

#include <algorithm>
#include <chrono>

namespace qm::devservice {

namespace {

// Headers cpp-httplib adds to a request itself; they never were on the wire.
bool IsSynthetic(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void SendJson(httplib::Response& response, int status, const nlohmann::json& value) {
  response.status = status;
  response.set_content(value.dump(), "application/json; charset=utf-8");
}

}  // namespace

// The entry is built before the lock is taken, so only the counter, id and log updates are
// serialised.
Control::Admission Control::Enter(const httplib::Request& request) {
  nlohmann::json headers = nlohmann::json::object();
  // When a header name repeats, each assignment overwrites the previous one, so only the last
  // value iterated is recorded.
  for (const auto& [name, value] : request.headers) {
    if (!IsSynthetic(name)) headers[name] = value;
  }
  nlohmann::json entry{{"method", request.method},
                       {"path", request.path},
                       {"headers", std::move(headers)},
                       {"body", request.body},
                       {"remote_port", request.remote_port}};
  std::lock_guard lock(mutex_);
  ++counters_.requests;
  ++counters_.in_flight;
  // The peak since the last counter reset: three overlapping requests raise it to 3, and it stays
  // 3 after they leave.
  counters_.max_in_flight = std::max(counters_.max_in_flight, counters_.in_flight);
  Admission admission;
  admission.id = ++last_id_;
  entry["id"] = admission.id;
  entry["in_flight"] = counters_.in_flight;
  // events_ is shared with Leave, so an arrival numbered 5 and an answer numbered 6 still order
  // correctly when both land in the same millisecond.
  entry["arrived"] = ++events_;
  entry["arrived_ms"] = NowMs();
  requests_.push_back(std::move(entry));
  admission.delay_ms = settings_.delay_ms;
  // unavailable takes precedence over the limit: with both set, every request gets 503 and
  // throttled does not move.
  if (settings_.unavailable) {
    ++counters_.unavailable;
    admission.status = 503;
  } else if (settings_.max_in_flight > 0 && counters_.in_flight > settings_.max_in_flight) {
    ++counters_.throttled;
    admission.status = 429;
  }
  // Retry-After goes only with a refusal; delay_ms is returned either way, but Respond does not
  // wait on refused requests.
  if (admission.status) admission.retry_after = settings_.retry_after;
  return admission;
}

nlohmann::json Control::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// ResetCounters takes the same non-recursive mutex, so it is called only after the inner lock is
// released; calling it inside the block would deadlock.
void Control::Reset() {
  {
    std::lock_guard lock(mutex_);
    requests_ = nlohmann::json::array();
    directives_.clear();
    settings_ = Settings{};
  }
  ResetCounters();
}

// in_flight is decremented even when the entry was forgotten, so it stays balanced with Enter's
// increment. The search runs newest first, where the request being answered most likely is.
void Control::Leave(long long id, int status) {
  std::lock_guard lock(mutex_);
  --counters_.in_flight;
  // A reset while the request was answered forgot it: nothing to note then.
  for (auto entry = requests_.rbegin(); entry != requests_.rend(); ++entry) {
    if ((*entry)["id"] != id) continue;
    (*entry)["answered_ms"] = NowMs();
    (*entry)["answered"] = ++events_;
    (*entry)["status"] = status;
    break;
  }
}

// The settings are parsed into a local and stored only if every member converts, so a bad spec
// such as {"delay_ms":"5"} leaves the old settings in place. Posting {} restores every default.
// Invalid JSON from the route arrives as a discarded value and fails the object check.
std::string Control::Configure(const nlohmann::json& spec) {
  if (!spec.is_object()) return "settings are a JSON object";
  Settings settings;
  try {
    settings.delay_ms = spec.value("delay_ms", 0);
    settings.max_in_flight = spec.value("max_in_flight", 0);
    settings.retry_after = spec.value("retry_after", std::string());
    settings.unavailable = spec.value("unavailable", false);
  } catch (const nlohmann::json::exception& e) {
    return e.what();
  }
  std::lock_guard lock(mutex_);
  settings_ = settings;
  return "";
}

nlohmann::json Control::CountersJson() const {
  std::lock_guard lock(mutex_);
  return {{"in_flight", counters_.in_flight},
          {"max_in_flight", counters_.max_in_flight},
          {"requests", counters_.requests},
          {"throttled", counters_.throttled},
          {"unavailable", counters_.unavailable}};
}

void Control::ResetCounters() {
  std::lock_guard lock(mutex_);
  // Sets in_flight and max_in_flight to the current in-flight count and zeroes the rest, so
  // requests still being answered stay counted and their Leave calls do not drive in_flight below
  // zero.
  counters_ = Counters{counters_.in_flight, counters_.in_flight};
}

// status and body stay unset unless present, so AnswerWith keeps the normal status or body for
// them.
std::string Control::Push(const nlohmann::json& spec) {
  if (!spec.is_object()) return "a directive is a JSON object";
  Directive directive;
  try {
    if (spec.contains("status")) directive.status = spec.at("status").get<int>();
    if (spec.contains("body")) directive.body = spec.at("body").get<std::string>();
    directive.delay_ms = spec.value("delay_ms", 0);
    directive.count = spec.value("count", 1);
    directive.close = spec.value("close", false);
    directive.redirect_to = spec.value("redirect_to", std::string());
    directive.gzip = spec.value("gzip", false);
    directive.set_cookie = spec.value("set_cookie", std::string());
    directive.retry_after = spec.value("retry_after", std::string());
  } catch (const nlohmann::json::exception& e) {
    return e.what();
  }
  // Take removes a directive only when its count reaches exactly zero, so a count below 1 would
  // never leave the queue.
  if (directive.count < 1) return "count must be at least 1";
  std::lock_guard lock(mutex_);
  directives_.push_back(std::move(directive));
  return "";
}

// Returns a copy of the front directive and decrements the stored one: with count 3, three calls
// return it and the third removes it.
std::optional<Directive> Control::Take() {
  std::lock_guard lock(mutex_);
  if (directives_.empty()) return std::nullopt;
  Directive directive = directives_.front();
  if (--directives_.front().count == 0) directives_.pop_front();
  return directive;
}

void Control::InstallRoutes(httplib::Server& server) {
  server.Get("/_control/requests", [this](const httplib::Request&, httplib::Response& response) {
    SendJson(response, 200, Requests());
  });
  server.Post("/_control/reset", [this](const httplib::Request&, httplib::Response& response) {
    Reset();
    SendJson(response, 200, nlohmann::json::object());
  });
  server.Post("/_control/next", [this](const httplib::Request& request, httplib::Response& response) {
    // With exceptions disabled, a malformed body parses to a discarded value, which Push rejects
    // as no object, so the client gets a 400 instead of a thrown exception.
    const nlohmann::json spec = nlohmann::json::parse(request.body, nullptr, /*allow_exceptions=*/false);
    const std::string error = Push(spec);
    if (error.empty()) SendJson(response, 200, nlohmann::json::object());
    else SendJson(response, 400, {{"error", error}});
  });
  server.Post("/_control/settings", [this](const httplib::Request& request, httplib::Response& response) {
    const std::string error = Configure(nlohmann::json::parse(request.body, nullptr, /*allow_exceptions=*/false));
    if (error.empty()) SendJson(response, 200, nlohmann::json::object());
    else SendJson(response, 400, {{"error", error}});
  });
  server.Get("/_control/counters", [this](const httplib::Request&, httplib::Response& response) {
    SendJson(response, 200, CountersJson());
  });
  server.Post("/_control/counters/reset", [this](const httplib::Request&, httplib::Response& response) {
    ResetCounters();
    SendJson(response, 200, nlohmann::json::object());
  });
}

}  // namespace qm::devservice
