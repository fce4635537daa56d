/*
 * Runs the development signing service as a child process on a port the system picks, learns that
 * port from the child's first stdout line, and then drives the service through its /_control
 * endpoints over libcurl. Every control call goes through Control, which throws on a transport
 * error or any non-200 status. Requests returns the recorded JSON, and Served maps the same
 * records into ServedRequest values. InFlightAroundFirstThrottle and Timeline analyse and print
 * those records, and MakeTestCertificates makes the https files with the openssl command. The
 * destructor stops and reaps the child.
 */
#include "support/devservice.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "support/child.h"
#include "support/test_support.h"

namespace qm::test {

namespace {

// Walks the colon-separated PATH, falling back to "/usr/bin:/bin" when PATH is unset. A trailing
// empty entry is tried too: for "/usr/bin:" it tries "/usr/bin/openssl" and then "/openssl".
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    // min turns npos into the string's end for the last entry.
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  throw std::runtime_error(name + " not found on PATH");
}

void RunOpenSsl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{FindOnPath("openssl")};
  argv.insert(argv.end(), args.begin(), args.end());
  const RunResult result = Run(argv);
  // args.front() names the subcommand in the message, so args must not be empty.
  if (result.status != 0) throw std::runtime_error("openssl " + args.front() + " failed: " + result.err);
}

// Reads the service's first output line, waiting at most `seconds`.
std::string ReadFirstLine(int fd, int seconds) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char c = 0;
  // Reads one byte at a time, so nothing past the newline is taken. On timeout, EOF or a poll
  // error it returns what it has, possibly an empty or partial line.
  while (line.empty() || line.back() != '\n') {
    // The time left is recomputed on each pass, so the whole wait stays within `seconds`.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd poll_fd{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) break;
    if (read(fd, &c, 1) != 1) break;
    line.push_back(c);
  }
  return line;
}

// libcurl write callback. Returning the full size*count tells curl every byte was taken; a smaller
// count would abort the transfer.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

// Three openssl runs in order: a self-signed CA, then a server key with its request, then that
// request signed by the CA. -nodes leaves both keys unencrypted, and -days 2 keeps the
// certificates short-lived.
TlsFiles MakeTestCertificates(const std::string& dir, const std::string& alt_names) {
  const TlsFiles files{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
  const std::string ca_key = dir + "/ca.key", request = dir + "/server.csr", extensions = dir + "/server.ext";
  const std::vector<std::string> ec_key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

  std::vector<std::string> ca{"req", "-x509", "-new", "-days", "2", "-subj", "/CN=Quillmark Test CA",
                              "-addext", "basicConstraints=critical,CA:TRUE",
                              "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                              "-keyout", ca_key, "-out", files.ca_file};
  ca.insert(ca.end(), ec_key.begin(), ec_key.end());
  RunOpenSsl(ca);

  std::vector<std::string> csr{"req", "-new", "-subj", "/CN=quillmark-test-server", "-keyout", files.key_file,
                               "-out", request};
  csr.insert(csr.end(), ec_key.begin(), ec_key.end());
  RunOpenSsl(csr);

  // The common name does not name the host, so the subjectAltName written here is what a client
  // matches the address against.
  WriteFile(extensions, "subjectAltName=" + alt_names +
                            "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
  RunOpenSsl({"x509", "-req", "-days", "2", "-in", request, "-CA", files.ca_file, "-CAkey", ca_key,
              "-CAcreateserial", "-extfile", extensions, "-out", files.cert_file});
  return files;
}

// Takes three passes. The first finds the earliest answered 429. The second finds the earliest
// non-429 answer after it. The third sorts arrivals into the two maxima. Example: A arrives 1 (in
// flight 1), B 2 (2), C 3 (3), C is answered 429 at 4, D arrives 5 (2), A is answered 200 at 6;
// this gives most_before 3, most_after 2, after 1. With no 429, every request counts toward
// most_before.
AroundThrottle InFlightAroundFirstThrottle(const std::vector<ServedRequest>& served) {
  constexpr long long kNever = std::numeric_limits<long long>::max();
  long long throttled = kNever;
  for (const ServedRequest& request : served) {
    // answered > 0 skips requests still being answered, whose answered is 0.
    if (request.status == 429 && request.answered > 0) throttled = std::min(throttled, request.answered);
  }
  long long succeeded = kNever;
  for (const ServedRequest& request : served) {
    if (request.status != 429 && request.answered > throttled) succeeded = std::min(succeeded, request.answered);
  }
  AroundThrottle around;
  for (const ServedRequest& request : served) {
    // A throttled request always counts as part of the burst, even one that arrived after the
    // first 429 was ready.
    if (request.arrived < throttled || request.status == 429) {
      around.most_before = std::max(around.most_before, request.in_flight);
    } else if (request.arrived < succeeded) {
      around.most_after = std::max(around.most_after, request.in_flight);
      ++around.after;
    }
  }
  return around;
}

std::string Timeline(const std::vector<ServedRequest>& served) {
  std::string lines;
  for (const ServedRequest& request : served) {
    // Only the last five digits of each millisecond stamp are shown, which is enough to read the
    // gaps between lines.
    lines += "arrived " + std::to_string(request.arrived) + " (" + std::to_string(request.arrived_ms % 100000) +
             " ms) with " + std::to_string(request.in_flight) + " in flight, answered " +
             std::to_string(request.answered) + " (" + std::to_string(request.answered_ms % 100000) + " ms) " +
             std::to_string(request.status) + "\n";
  }
  return lines;
}

DevService::DevService(const DevServiceOptions& options) {
  // Port 0 lets the service pick a free port, which is then read back from its first output line.
  std::vector<std::string> argv{DevServicePath(), "--host", "127.0.0.1", "--port", "0"};
  if (!options.cert_file.empty()) argv.insert(argv.end(), {"--cert", options.cert_file, "--key", options.key_file});
  if (options.app_key) argv.insert(argv.end(), {"--app-key", *options.app_key});
  if (!options.sign_key_file.empty()) argv.insert(argv.end(), {"--sign-key", options.sign_key_file});
  if (options.test_control) argv.push_back("--test-control");

  int out[2];
  // Close-on-exec keeps both pipe ends out of the started program, except the write end that dup2
  // puts on its stdout.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Taken before fork: in the child, getpid would return the child's own pid.
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // In the child, only exec or _exit follows. If exec fails, the child writes nothing, the parent
  // reads an empty line and throws.
  if (pid_ == 0) {
    DieWithParent(parent);
    dup2(out[1], 1);
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // The parent closes its write end, so an early exit of the child shows up as EOF instead of a
  // 30-second wait.
  close(out[1]);
  const std::string line = ReadFirstLine(out[0], 30);
  close(out[0]);

  const std::string scheme = options.cert_file.empty() ? "http" : "https";
  const std::string prefix = "quillmark-devservice listening on " + scheme + "://127.0.0.1:";
  if (line.rfind(prefix, 0) != 0) {
    // The destructor does not run when a constructor throws, so the child is killed and reaped
    // here.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the development service did not start; it said: " + line);
  }
  port_ = std::stoi(line.substr(prefix.size()));
  base_url_ = scheme + "://127.0.0.1:" + std::to_string(port_);
}

DevService::~DevService() {
  if (pid_ <= 0) return;
  // Asks the service to stop, polls every 20 ms for up to 10 s, then kills it. Either way the
  // child is reaped.
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string DevService::Control(const std::string& method, const std::string& path, const std::string& body) const {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) throw std::runtime_error("curl_easy_init failed");
  std::string reply;
  const std::string url = base_url_ + path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Proxy settings from the environment are ignored, so control calls to the loopback service
  // never go through a proxy.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // The control channel is the test's own, to a service it just started;
  // certificate checks belong to the client under test, not here.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  // cpp-httplib would parse a form body and refuse a long one.
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Only POST sends a body. The explicit size means the length is not taken from a NUL search.
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  const CURLcode code = curl_easy_perform(curl);
  // status stays 0 when no response arrived, and that still counts as a failure below.
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // The header list is freed only after the handle that refers to it is cleaned up.
  curl_slist_free_all(headers);
  if (code != CURLE_OK || status != 200) {
    throw std::runtime_error(method + " " + path + " failed: " + curl_easy_strerror(code) + ", status " +
                             std::to_string(status) + " " + reply);
  }
  return reply;
}

nlohmann::json DevService::Requests() const { return nlohmann::json::parse(Control("GET", "/_control/requests", "")); }

std::vector<ServedRequest> DevService::Served() const {
  std::vector<ServedRequest> served;
  for (const nlohmann::json& request : Requests()) {
    // answered, answered_ms and status default to 0 for a request still being answered. The values
    // follow ServedRequest's field order.
    served.push_back({request.at("body"), request.at("in_flight"), request.at("arrived"), request.value("answered", 0LL),
                      request.at("arrived_ms"), request.value("answered_ms", 0LL), request.value("status", 0)});
  }
  return served;
}

void DevService::Next(const nlohmann::json& directive) const { Control("POST", "/_control/next", directive.dump()); }

void DevService::Reset() const { Control("POST", "/_control/reset", "{}"); }

void DevService::Settings(const nlohmann::json& settings) const {
  Control("POST", "/_control/settings", settings.dump());
}

// Each counter is read with at(), so a missing member throws instead of defaulting to 0.
DevServiceCounters DevService::Counters() const {
  const nlohmann::json counters = nlohmann::json::parse(Control("GET", "/_control/counters", ""));
  return {counters.at("in_flight"), counters.at("max_in_flight"), counters.at("requests"), counters.at("throttled"),
          counters.at("unavailable")};
}

void DevService::ResetCounters() const { Control("POST", "/_control/counters/reset", "{}"); }

}  // namespace qm::test
