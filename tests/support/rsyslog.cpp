#include "support/rsyslog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/child.h"

namespace qm::test {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr const char* kRsyslogd = "/usr/sbin/rsyslogd";
constexpr const char* kReadyTag = "qmfixtureready";

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

std::string ReadIfThere(const std::string& path) {
  if (::access(path.c_str(), F_OK) != 0) return "";
  return ReadFile(path);
}

// Sends `text` as one LF-ended line over a new connection; false when the
// port takes no connection.
bool SendTcp(int port, const std::string& text) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  const std::string line = text + "\n";
  if (ok) ok = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return ok;
}

void SendUdp(int port, const std::string& text) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::close(fd);
}

// The inodes of the sockets that process `pid` ("self" for this one) holds.
std::set<std::string> SocketInodes(const std::string& pid) {
  namespace fs = std::filesystem;
  std::set<std::string> inodes;
  std::error_code error;
  for (fs::directory_iterator it("/proc/" + pid + "/fd", error), end; !error && it != end; it.increment(error)) {
    const std::string target = fs::read_symlink(it->path(), error).string();
    if (!error && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    error.clear();
  }
  return inodes;
}

// The port of the socket of rsyslogd `pid` bound to 127.0.0.1 as the system
// lists it in /proc/<pid>/net/`table` ("udp" or "tcp"), with the state
// `state` ("0A" is a TCP listener; "" any); 0 while there is none. Until
// the child has become rsyslogd it holds this process's sockets (among them
// a test's own receiver), which are never taken for its own.
int LoopbackPort(pid_t pid, const std::string& table, const std::string& state) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code error;
  if (std::filesystem::read_symlink(proc + "/exe", error).string() != kRsyslogd) return 0;
  std::set<std::string> inodes = SocketInodes(std::to_string(pid));
  for (const std::string& ours : SocketInodes("self")) inodes.erase(ours);
  if (inodes.empty()) return 0;
  std::istringstream in(ReadIfThere(proc + "/net/" + table));
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, st, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> st >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (inodes.count(inode) == 0 || (!state.empty() && st != state)) continue;
    if (local.rfind("0100007F:", 0) != 0) continue;
    return std::stoi(local.substr(9), nullptr, 16);
  }
  return 0;
}

}  // namespace

Rsyslog::Rsyslog() {
  if (::access(kRsyslogd, X_OK) != 0) {
    throw std::runtime_error(std::string(kRsyslogd) + " is missing: scripts/install-deps installs rsyslog");
  }
  // rsyslogd binds ports that the system picks (port 0), and they are read
  // back from /proc: a port chosen here and given up for it to bind could be
  // taken by another test's server first. Should the probes of StartOnce
  // still not reach this server, it starts again on other ports.
  for (int attempt = 0; attempt < 3; ++attempt) {
    udp_port_ = 0;
    tcp_port_ = 0;
    WriteConfig();
    if (StartOnce()) {
      // A restart (Start) binds the same ports again, by number.
      WriteConfig();
      return;
    }
  }
  throw std::runtime_error("rsyslogd did not come up on ports of its own: " + ReadIfThere(dir_ / "rsyslogd.out"));
}

void Rsyslog::WriteConfig() {
  const std::string d = dir_.path();
  // Messages of the readiness probe go to a file of their own, so the
  // parsed file holds only what the test sent.
  WriteFile(dir_ / "rsyslog.conf",
            "global(workDirectory=\"" + d + "\" net.enableDNS=\"off\")\n"
            "module(load=\"imudp\")\n"
            "module(load=\"imtcp\")\n"
            "template(name=\"parsed\" type=\"list\") {\n"
            "  property(name=\"hostname\") constant(value=\"\\t\")\n"
            "  property(name=\"programname\") constant(value=\"\\t\")\n"
            "  property(name=\"procid\") constant(value=\"\\t\")\n"
            "  property(name=\"pri-text\") constant(value=\"\\t\")\n"
            "  property(name=\"timereported\" dateFormat=\"rfc3339\") constant(value=\"\\t\")\n"
            "  property(name=\"msg\") constant(value=\"\\n\")\n"
            "}\n"
            "ruleset(name=\"in\") {\n"
            "  if $programname == \"" + std::string(kReadyTag) + "\" then {\n"
            "    action(type=\"omfile\" file=\"" + d + "/ready.log\")\n"
            "    stop\n"
            "  }\n"
            "  action(type=\"omfile\" file=\"" + d + "/parsed.log\" template=\"parsed\")\n"
            "}\n"
            "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" + std::to_string(udp_port_) + "\" ruleset=\"in\")\n"
            // Without a port file imtcp reads port 0 as its default, 514.
            "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" + std::to_string(tcp_port_) +
            "\" listenPortFileName=\"" + d + "/tcp.port\" ruleset=\"in\")\n");
}

Rsyslog::~Rsyslog() { Stop(); }

void Rsyslog::Start() {
  if (!StartOnce()) throw std::runtime_error("rsyslogd did not come up: " + ReadIfThere(dir_ / "rsyslogd.out"));
}

bool Rsyslog::StartOnce() {
  if (pid_ > 0) return true;
  const std::string conf = dir_ / "rsyslog.conf";
  const std::string pidfile = dir_ / "rsyslogd.pid";
  const std::string log = dir_ / "rsyslogd.out";
  std::remove((dir_ / "ready.log").c_str());
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    DieWithParent(parent);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    execl(kRsyslogd, kRsyslogd, "-n", "-f", conf.c_str(), "-i", pidfile.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Ready when a probe over each transport has reached this server's own
  // file: a port that another server holds takes the probe elsewhere.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  const std::string token = "ready " + std::to_string(getpid()) + " " + dir_.path() + " ";
  const std::string probe = "<14>Jan  1 00:00:00 probe " + std::string(kReadyTag) + ": " + token;
  bool tcp_sent = false;
  while (Clock::now() < deadline) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("rsyslogd ended at start: " + ReadIfThere(log));
    }
    if (udp_port_ == 0) udp_port_ = LoopbackPort(pid_, "udp", "");
    if (tcp_port_ == 0) tcp_port_ = LoopbackPort(pid_, "tcp", "0A");
    if (udp_port_ == 0 || tcp_port_ == 0) {
      std::this_thread::sleep_for(milliseconds(20));
      continue;
    }
    if (!tcp_sent) tcp_sent = SendTcp(tcp_port_, probe + "tcp");
    if (tcp_sent) {
      SendUdp(udp_port_, probe + "udp");
      const std::string ready = ReadIfThere(dir_ / "ready.log");
      if (ready.find(token + "tcp") != std::string::npos && ready.find(token + "udp") != std::string::npos) return true;
    }
    std::this_thread::sleep_for(milliseconds(50));
  }
  Stop();
  return false;
}

void Rsyslog::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  pid_ = -1;
}

std::vector<ParsedMessage> Rsyslog::WaitForMessages(std::size_t count, milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  std::vector<ParsedMessage> messages;
  for (;;) {
    messages.clear();
    // A line that rsyslogd is still writing (a long message leaves in
    // several writes) is not taken until its end is there.
    std::string parsed = ReadIfThere(dir_ / "parsed.log");
    parsed.erase(parsed.rfind('\n') == std::string::npos ? 0 : parsed.rfind('\n') + 1);
    std::istringstream in(parsed);
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> f = SplitTabs(line);
      // The message itself may hold tabs; it is everything after the fifth.
      if (f.size() < 6) continue;
      std::string msg = f[5];
      for (std::size_t i = 6; i < f.size(); ++i) msg += "\t" + f[i];
      messages.push_back({f[0], f[1], f[2], f[3], f[4], msg});
    }
    if (messages.size() >= count || Clock::now() >= deadline) return messages;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

}  // namespace qm::test
