#pragma once
// The development signing service under test control, and the TLS files that
// let tests reach it over https.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm::test {

struct TlsFiles {
  std::string ca_file;    // the test CA's certificate (PEM), for SSL_CERT_FILE
  std::string cert_file;  // the server certificate (PEM), signed by the CA
  std::string key_file;   // the server certificate's private key (PEM)
};

// Makes, in the existing folder `dir`, a fresh CA and a server certificate
// signed by it whose subjectAltName is `alt_names` ("IP:..., DNS:..."). Uses
// the openssl command; throws std::runtime_error when it fails.
TlsFiles MakeTestCertificates(const std::string& dir, const std::string& alt_names = "IP:127.0.0.1,DNS:localhost");

struct DevServiceOptions {
  std::string cert_file;  // with key_file: serve https
  std::string key_file;
  std::optional<std::string> app_key;
  std::string sign_key_file;
  bool test_control = true;
};

// A running quillmark-devservice on a free loopback port, stopped and reaped
// on destruction. The constructor throws std::runtime_error when the service
// does not start.
// What the service has seen since its counters were last reset.
struct DevServiceCounters {
  int in_flight = 0;      // signing requests being answered now
  int max_in_flight = 0;  // the most at once
  long long requests = 0;
  long long throttled = 0;    // 429s sent because more than max_in_flight came at once
  long long unavailable = 0;  // 503s sent in the unavailable mode
};

// One request to a signing endpoint as the service saw it.
struct ServedRequest {
  std::string body;
  int in_flight = 0;          // requests being answered when it arrived, itself included
  // Arrivals and answers numbered in one sequence, the order they happened
  // in at the service; answered is 0 while the request is being answered.
  long long arrived = 0;
  long long answered = 0;
  long long arrived_ms = 0;   // the system clock's milliseconds since the epoch
  long long answered_ms = 0;  // when its answer was ready; 0 while it is being answered
  int status = 0;             // the answer's HTTP status
};

// The requests in flight around the first throttled answer (429) of
// `served`, where the throttled requests are one burst that the client sent
// before any answer: the most at an arrival of the burst or before that
// answer was ready, and the most at the other arrivals after it and before
// the next answer that was not throttled (a client that shrinks its window
// on a 429 may grow it again with each later success); `after` counts those
// later arrivals. A burst may still be reaching the service when its first
// answer is ready (a slow client's connections): such a late request was
// sent before the client knew of any 429, so it is no arrival after it.
struct AroundThrottle {
  int most_before = 0;
  int most_after = 0;
  int after = 0;
};
AroundThrottle InFlightAroundFirstThrottle(const std::vector<ServedRequest>& served);
// One line per request: when it arrived and was answered, how many were in
// flight, the status; for a failure message.
std::string Timeline(const std::vector<ServedRequest>& served);

class DevService {
 public:
  explicit DevService(const DevServiceOptions& options = {});
  ~DevService();
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:PORT", the form the configuration's addresses take.
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // The recorded requests to the signing endpoints, oldest first: objects with
  // method, path, headers (name -> value), body and remote_port, and what
  // Served reads.
  nlohmann::json Requests() const;
  // The same requests with when they came and were answered, oldest first.
  std::vector<ServedRequest> Served() const;
  // Scripts the answers to the next directive["count"] (default 1) signing
  // requests; see the service's /_control/next.
  void Next(const nlohmann::json& directive) const;
  // Forgets recorded requests, scripted answers and settings, and zeroes the
  // counters.
  void Reset() const;
  // Shapes every later answer: {delay_ms, max_in_flight, retry_after,
  // unavailable}; members left out take their defaults (none of it).
  void Settings(const nlohmann::json& settings) const;
  DevServiceCounters Counters() const;
  void ResetCounters() const;

 private:
  std::string Control(const std::string& method, const std::string& path, const std::string& body) const;

  pid_t pid_ = -1;
  int port_ = 0;
  std::string base_url_;
};

}  // namespace qm::test
