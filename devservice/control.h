#pragma once
// The test control of the development service: a record of the requests to
// the signing endpoints, and scripted answers for the next ones, so tests can
// check the wire form and provoke every kind of reply.

#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace qm::devservice {

// How to answer one request instead of (or on top of) the normal protocol.
struct Directive {
  std::optional<int> status;       // replaces the HTTP status
  std::optional<std::string> body;  // replaces the reply body
  int delay_ms = 0;                 // waited before answering
  int count = 1;                    // requests it still applies to
  bool close = false;               // drop the connection without a reply
  std::string redirect_to;          // answer 302 with this Location
  bool gzip = false;                // compress the reply when the client accepts gzip
  std::string set_cookie;           // a Set-Cookie header for the reply
};

class Control {
 public:
  // Notes one request to a signing endpoint.
  void Record(const httplib::Request& request);
  // Every recorded request, oldest first: [{method, path, headers, body, remote_port}].
  nlohmann::json Requests() const;
  // Forgets the recorded requests and the pending directives.
  void Reset();
  // Queues a directive read from a JSON object; returns "" or what is wrong with it.
  std::string Push(const nlohmann::json& spec);
  // The directive for the request being answered, if one is queued.
  std::optional<Directive> Take();

  // Installs GET /_control/requests, POST /_control/reset and POST /_control/next.
  void InstallRoutes(httplib::Server& server);

 private:
  mutable std::mutex mutex_;
  nlohmann::json requests_ = nlohmann::json::array();
  std::deque<Directive> directives_;
};

}  // namespace qm::devservice
