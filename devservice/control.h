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
  std::string retry_after;          // a Retry-After header for the reply
};

// How every signing request is answered until the settings change: a
// service that is slow, that takes only so many requests at once, or that
// is down for maintenance.
struct Settings {
  int delay_ms = 0;        // waited before each normal answer
  int max_in_flight = 0;   // above this many requests at once, answer 429 at once; 0: no limit
  std::string retry_after;  // the Retry-After header of those 429s and of the 503s
  bool unavailable = false;  // answer every request 503 at once
};

// What the service has seen since the counters were last reset.
struct Counters {
  int in_flight = 0;      // requests being answered now
  int max_in_flight = 0;  // the most at once
  long long requests = 0;
  long long throttled = 0;    // 429s sent for max_in_flight
  long long unavailable = 0;  // 503s sent for unavailable
};

class Control {
 public:
  // Every recorded request, oldest first: [{method, path, headers, body,
  // remote_port, id, in_flight, arrived, arrived_ms, answered, answered_ms,
  // status}]. id names the request for Leave; in_flight is the number of
  // requests being answered when it arrived, itself included; arrived and
  // answered number the arrivals and the answers made ready in one sequence,
  // so that they order one another where milliseconds could tie; the times
  // are the system clock's milliseconds since the epoch. The answer's
  // members are missing while the request is being answered.
  nlohmann::json Requests() const;
  // Forgets the recorded requests and the pending directives.
  void Reset();
  // Queues a directive read from a JSON object; returns "" or what is wrong with it.
  std::string Push(const nlohmann::json& spec);
  // The directive for the request being answered, if one is queued.
  std::optional<Directive> Take();

  // Records a request to a signing endpoint that has just arrived and tells
  // how it is to be answered before any directive: with the settings' 503,
  // its 429, or (nothing) as usual. Counts it in flight until Leave.
  struct Admission {
    std::optional<int> status;
    std::string retry_after;
    int delay_ms = 0;
    long long id = 0;  // for Leave
  };
  Admission Enter(const httplib::Request& request);
  // The answer to the request `id` is ready, with HTTP status `status`.
  void Leave(long long id, int status);

  // Replaces the settings with those read from a JSON object (missing
  // members take their defaults); returns "" or what is wrong with it.
  std::string Configure(const nlohmann::json& spec);
  nlohmann::json CountersJson() const;
  // Zeroes the counters; the most at once restarts from those in flight now.
  void ResetCounters();

  // Installs GET /_control/requests, POST /_control/reset (forgets requests,
  // directives, settings and counters), POST /_control/next, POST
  // /_control/settings, GET /_control/counters and POST /_control/counters/reset.
  void InstallRoutes(httplib::Server& server);

 private:
  mutable std::mutex mutex_;
  nlohmann::json requests_ = nlohmann::json::array();
  std::deque<Directive> directives_;
  Settings settings_;
  Counters counters_;
  long long last_id_ = 0;
  long long events_ = 0;  // arrivals and answers made ready, counted together
};

}  // namespace qm::devservice
