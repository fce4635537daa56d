/*
 * Registers one handler for each protocol path on both GET and POST. With test control on, Respond
 * admits the request through Control, applies any refusal or configured delay, and then AnswerWith
 * lays the taken directive over the normal Serve answer. Without test control, requests go
 * straight to AnswerWith with no directive.
 */
#include "signing_routes.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "drop_connection.h"
#include "protocol.h"

namespace qm::devservice {

namespace {

// cpp-httplib compresses only the exact type application/json, and only for
// clients that ask for gzip; the parameter keeps other replies as they are.
constexpr const char* kCompressibleJson = "application/json";
constexpr const char* kPlainJson = "application/json; charset=utf-8";

// A delay of 25 ms sleeps 10, 10 and then 5 ms. A zero or negative delay returns at once.
void Wait(int delay_ms, const std::atomic<bool>* stopping) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms);
  // Short steps so that shutdown cuts a long delay short; the last step ends
  // on time, so a scripted latency is the latency the client sees.
  for (auto now = std::chrono::steady_clock::now(); now < until && !(stopping != nullptr && *stopping);
       now = std::chrono::steady_clock::now()) {
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(10)));
  }
}

void AnswerWith(const Endpoint& endpoint, const RouteSettings& settings, const httplib::Request& request,
                httplib::Response& response, const std::optional<Directive>& directive);

void Respond(const Endpoint& endpoint, const RouteSettings& settings, const httplib::Request& request,
            httplib::Response& response) {
  if (settings.control == nullptr) {
    AnswerWith(endpoint, settings, request, response, std::nullopt);
    return;
  }
  const Control::Admission admission = settings.control->Enter(request);
  // The guard calls Leave on every return path, refusals included. It reads the response when
  // Respond exits, so it reports the final status.
  struct Leave {
    Control* control;
    long long id;
    const httplib::Response& response;
    ~Leave() { control->Leave(id, response.status); }
  } leave{settings.control, admission.id, response};
  // Refusals skip both the delay and Take, so a queued directive is kept for a later admitted
  // request.
  if (admission.status) {
    // Refused at once, as an overloaded service does, without touching
    // the scripted answers.
    response.status = *admission.status;
    if (!admission.retry_after.empty()) response.set_header("Retry-After", admission.retry_after);
    response.set_content(R"({"message":"busy"})", kPlainJson);
    return;
  }
  Wait(admission.delay_ms, settings.stopping);
  AnswerWith(endpoint, settings, request, response, settings.control->Take());
}

void AnswerWith(const Endpoint& endpoint, const RouteSettings& settings, const httplib::Request& request,
                httplib::Response& response, const std::optional<Directive>& directive) {
  if (directive) {
    Wait(directive->delay_ms, settings.stopping);
    if (!directive->set_cookie.empty()) response.set_header("Set-Cookie", directive->set_cookie);
    if (!directive->retry_after.empty()) response.set_header("Retry-After", directive->retry_after);
    // close takes precedence over redirect and body. Any headers set above go nowhere because no
    // reply is written.
    if (directive->close) {
      DropConnection(request.local_port, request.remote_port);
      return;
    }
    if (!directive->redirect_to.empty()) {
      response.status = 302;
      response.set_header("Location", directive->redirect_to);
      return;
    }
  }

  Answer answer;
  // A scripted body replaces the normal answer even for a GET, and Serve is not called, so nothing
  // is signed. Its status stays 200 unless the directive sets one.
  if (directive && directive->body) {
    answer.body = *directive->body;
  } else if (request.method != "POST") {
    answer = WrongMethod(endpoint);
  } else {
    // get_header_value gives "" both for a missing header and for an empty one; has_header tells
    // them apart, so an empty Appkey is compared rather than treated as absent.
    const std::string header = request.get_header_value("Appkey");
    const bool has_header = request.has_header("Appkey");
    answer = Serve(endpoint, *settings.key, request.body, settings.app_key ? &*settings.app_key : nullptr,
                   has_header ? &header : nullptr);
  }
  if (directive && directive->status) answer.status = *directive->status;
  response.status = answer.status;
  // The exact type that cpp-httplib compresses is used only when the directive asks for gzip.
  response.set_content(answer.body, directive && directive->gzip ? kCompressibleJson : kPlainJson);
}

}  // namespace

void InstallSigningRoutes(httplib::Server& server, const RouteSettings& settings) {
  for (const Endpoint& endpoint : Endpoints()) {
    // The lambda keeps copies of endpoint and settings, so the key, control and stopping pointers
    // inside settings must outlive the server.
    auto handler = [endpoint, settings](const httplib::Request& request, httplib::Response& response) {
      Respond(endpoint, settings, request, response);
    };
    server.Post(endpoint.path, handler);
    server.Get(endpoint.path, handler);
  }
}

}  // namespace qm::devservice
