#include "control.h"

namespace qm::devservice {

namespace {

// Headers cpp-httplib adds to a request itself; they never were on the wire.
bool IsSynthetic(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

void SendJson(httplib::Response& response, int status, const nlohmann::json& value) {
  response.status = status;
  response.set_content(value.dump(), "application/json; charset=utf-8");
}

}  // namespace

void Control::Record(const httplib::Request& request) {
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [name, value] : request.headers) {
    if (!IsSynthetic(name)) headers[name] = value;
  }
  nlohmann::json entry{{"method", request.method},
                       {"path", request.path},
                       {"headers", std::move(headers)},
                       {"body", request.body},
                       {"remote_port", request.remote_port}};
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(entry));
}

nlohmann::json Control::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void Control::Reset() {
  std::lock_guard lock(mutex_);
  requests_ = nlohmann::json::array();
  directives_.clear();
}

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
  } catch (const nlohmann::json::exception& e) {
    return e.what();
  }
  if (directive.count < 1) return "count must be at least 1";
  std::lock_guard lock(mutex_);
  directives_.push_back(std::move(directive));
  return "";
}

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
    const nlohmann::json spec = nlohmann::json::parse(request.body, nullptr, /*allow_exceptions=*/false);
    const std::string error = Push(spec);
    if (error.empty()) SendJson(response, 200, nlohmann::json::object());
    else SendJson(response, 400, {{"error", error}});
  });
}

}  // namespace qm::devservice
