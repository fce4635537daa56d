#pragma once
// The audit writer: reports the outcome of each signing or verification
// request as one JSON message inside a syslog line, one UDP datagram each.
// Auditing never stands in the way of the work: a writer that could not be
// filled, or a message that cannot be delivered, changes nothing else.

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/platform.h"

namespace qm::audit {

// One audit message. Time is the local "year.month.day hour:minute:second".
struct SysMessage {
  std::string Time, File, Result, Reason;
};

// {"Time":...,"File":...,"Result":...,"Reason":...}: compact, every key
// present even when its value is empty, no trailing line feed.
std::string EncodeSysMessage(const SysMessage& message);

// The per-run audit writer slot; empty when constructed. Used from one
// thread.
class AuditWriter {
 public:
  AuditWriter() = default;

  // Fills the writer with a UDP socket connected to `address` ("host:port",
  // "[ipv6]:port"; a host name is resolved now) and fixes the host name of
  // the lines. Sends nothing, so a silent server is not noticed here. On
  // failure the writer stays as it was and the Error carries the text to
  // log: ",未配置syslog地址" for an empty address, otherwise "dial udp: ..."
  // with the reason.
  Status Init(const std::string& address);

  // Sends one message about `file` when the writer is filled; with an empty
  // writer nothing happens. A failed send is retried once on a fresh
  // connection; after that the message is dropped without a word.
  void Send(std::string_view file, std::string_view result, std::string_view reason);

  bool filled() const { return filled_; }

 private:
  // Connects socket_ to address_.
  Status Connect();
  // The complete syslog line for `content`, stamped with the current time.
  std::string Line(std::string_view content) const;

  bool filled_ = false;
  std::string address_;
  std::string host_name_;
  std::string pid_;
  platform::UdpSocket socket_;
};

}  // namespace qm::audit
