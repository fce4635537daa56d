#pragma once
// A hand-written HTTP peer on 127.0.0.1 for the faults that a well-behaved
// server library cannot be asked to commit: a reply broken off by a
// connection reset, bytes that are no HTTP at all, a service that goes away
// in the middle of a batch.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qm::faults {

// What the service does with one request.
enum class Act {
  kSign,            // a complete, successful signing reply carrying kRawSignature
  kResetMidReply,   // the status line, headers and part of the body, then a reset
  kNotHttp,         // bytes that are no HTTP reply, then the connection closed
  kSignThenGoDown,  // a complete signing reply, then the service stops listening for good
};

// The signature that every kSign reply carries.
inline constexpr const char* kRawSignature = "UkFXU0lHTkFUVVJF";

class RawService {
 public:
  // Listens on a loopback port the system picks and answers the requests
  // in arrival order with `script`; requests past its end get kSign.
  // Without `listening`, the port is taken but every connection is refused.
  // Throws std::runtime_error when no port can be bound.
  explicit RawService(std::vector<Act> script, bool listening = true);
  ~RawService();
  RawService(const RawService&) = delete;
  RawService& operator=(const RawService&) = delete;

  // "127.0.0.1:PORT", the form the configuration's addresses take.
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // The requests read so far.
  int requests() const { return requests_.load(); }

 private:
  void Serve();
  // Answers the requests on `fd` until the peer leaves, a scripted act ends
  // the connection, or the service stops; false once it went down.
  bool Converse(int fd);
  Act NextAct();

  std::vector<Act> script_;
  int hold_fd_ = -1;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace qm::faults
