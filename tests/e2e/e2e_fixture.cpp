/*
 * Helpers and the E2E fixture behind the end-to-end tests: they write the program's config into a
 * temporary directory, run the program as a child either to completion (Quill) or in the
 * background (Start, then Wait, WaitAtMost or InterruptAndReadRecords), and turn its output and
 * data file into forms tests can compare. Screen keeps what each line shows last after carriage
 * returns, undoes Wine's doubled backslashes, and replaces timestamps and elapsed times with fixed
 * text. Records splits the tab-separated data file, and Sm3Base64 gives the signature text a
 * file's content should have.
 */
#include "e2e/e2e_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <openssl/evp.h>

#include "support/child.h"

namespace qm::e2e {

namespace {

// A log line quotes its message and doubles each backslash in it, so a
// Windows path shows as Z:\\tmp\\a.txt there: shown here as the path it
// names, so that the same expectations hold for both programs. Other escapes
// (\" for a quote) stay as they are.
std::string WithSinglePathSeparators(const std::string& screen) {
  std::string out;
  std::istringstream in(screen);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (!first) out.push_back('\n');
    first = false;
    // A log line may follow a progress bar that has no line end of its own.
    const std::size_t log = line.find("time=\"");
    // Text before the log line, such as a progress bar, is copied untouched.
    if (log == std::string::npos) {
      out += line;
      continue;
    }
    out += line.substr(0, log);
    for (std::size_t i = log; i < line.size(); ++i) {
      out.push_back(line[i]);
      // A doubled backslash becomes one; a backslash before anything else keeps both characters,
      // so \" stays \".
      if (line[i] == '\\' && i + 1 < line.size()) {
        if (line[i + 1] != '\\') out.push_back(line[i + 1]);
        ++i;
      }
    }
  }
  // getline drops the last line end, so it is put back when the input had one; Screen does the
  // same.
  if (!screen.empty() && screen.back() == '\n') out.push_back('\n');
  return out;
}

}  // namespace

// Under Wine, each backslash inside a double-quoted value is doubled so that a Windows path
// survives YAML's escapes, as "Z:\a" becoming "Z:\\a". Backslashes in single quotes or outside
// quotes are left alone, and both quote states reset at each line end.
std::string ForYaml(const std::string& yaml) {
  if (!test::UnderWine()) return yaml;
  std::string out;
  bool quoted = false, single = false;
  for (char c : yaml) {
    if (c == '"' && !single) quoted = !quoted;
    else if (c == '\'' && !quoted) single = !single;
    else if (c == '\n') quoted = single = false;
    if (c == '\\' && quoted) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string Screen(const std::string& out) {
  std::string screen;
  std::istringstream in(out);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (!first) screen.push_back('\n');
    first = false;
    // Only what follows the last carriage return is kept, as the terminal would show it: "a\rb\rc"
    // gives "c", the final state of a redrawn progress bar.
    const auto cr = line.rfind('\r');
    screen += cr == std::string::npos ? line : line.substr(cr + 1);
  }
  if (!out.empty() && out.back() == '\n') screen.push_back('\n');
  // This runs before the regexes, so the time field is matched on the text with single
  // backslashes.
  if (test::UnderWine()) screen = WithSinglePathSeparators(screen);
  // Timestamps in UTC or with an offset become time=T, and elapsed times such as 耗时1.5s or 耗时350µs
  // become 耗时D.
  static const std::regex time_field(R"re(time="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)")re");
  static const std::regex elapsed(R"re(耗时[0-9.hmsµn]+)re");
  return std::regex_replace(std::regex_replace(screen, time_field, "time=T"), elapsed, "耗时D");
}

std::string Sm3Base64(const std::string& content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(content.data(), content.size(), digest, &size, EVP_sm3(), nullptr) != 1) {
    throw std::runtime_error("OpenSSL's SM3 failed");
  }
  // The buffer holds four characters per started group of three bytes, plus the NUL that
  // EVP_EncodeBlock writes. The resize to its returned length drops that NUL: 32 bytes give 45,
  // then 44.
  std::string text(4 * ((size + 2) / 3) + 1, '\0');
  text.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), digest, static_cast<int>(size))));
  return text;
}

std::string FullBar() {
  std::string cells;
  // Forty cells, the width the expected progress bars in these tests use.
  for (int i = 0; i < 40; ++i) cells += "█";
  return "|" + cells + "|";
}

std::vector<std::vector<std::string>> Records(const std::string& data_file) {
  std::vector<std::vector<std::string>> records;
  std::istringstream in(test::ReadFile(data_file));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Every tab splits the line, so a record ending in a tab has an empty last field, and an empty
    // line gives one empty field.
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    records.push_back(fields);
  }
  return records;
}

E2E::E2E() { WriteConfig(); }

void E2E::WriteConfig(int sign_way, const std::string& extra) {
  std::string yaml = "signWay: " + std::to_string(sign_way) + "\n";
  // All three service addresses point at the fake service; the syslog address is added only while
  // with_syslog_ is set, so tests that clear it pass their own in extra.
  yaml += "ipaAddress: \"" + service_.address() + "\"\n";
  yaml += "ipaAddressTLS: \"" + service_.address() + "\"\n";
  yaml += "address: \"" + service_.address() + "\"\n";
  yaml += "timeoutSec: " + std::to_string(timeout_sec_) + "\n";
  yaml += "certAlias: demo\n";
  yaml += "dataFilePath: \"" + DataFile() + "\"\n";
  if (with_syslog_) yaml += "syslogAddress: \"" + syslog_.address() + "\"\n";
  yaml += extra;
  test::WriteFile(dir_ / "configs/config.yaml", ForYaml(yaml));
}

test::RunResult E2E::Quill(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env,
                           bool terminal) {
  args.insert(args.begin(), test::ProgramPath());
  test::RunOptions options;
  options.cwd = dir_.path();
  // map::merge moves in only keys env lacks, so the caller's variables win over NoProxies.
  env.merge(test::NoProxies());
  options.env = std::move(env);
  options.terminal = terminal;
  return test::Run(args, options);
}

int E2E::Start(const std::vector<std::string>& args, const std::string& name, int out_fd) {
  const std::string out = dir_ / (name + ".out"), err = dir_ / (name + ".err");
  std::vector<std::string> argv{test::ProgramPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto env = test::NoProxies();
  // The argument list is replaced by the command actually executed, which may also change env.
  argv = test::ProgramCommand(argv, &env);
  // Taken before fork so the child can tie its life to this process.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    test::DieWithParent(parent);
    // A descriptor the caller gives replaces name.out as the child's standard output.
    if (out_fd < 0) out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Exit status 126 marks a failed setup in the child and 127 a failed exec, keeping both apart
    // from the program's own codes.
    if (out_fd < 0 || err_fd < 0 || chdir(dir_.path().c_str()) != 0) _exit(126);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    for (const auto& [variable, value] : env) {
      if (value) setenv(variable.c_str(), value->c_str(), 1);
      else unsetenv(variable.c_str());
    }
    std::vector<char*> pointers;
    for (auto& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    execvp(pointers[0], pointers.data());
    _exit(127);
  }
  return pid;
}

int E2E::Wait(int pid) {
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  return wstatus;
}

std::vector<std::vector<std::string>> E2E::InterruptAndReadRecords(int pid, int sig,
                                                                   std::optional<std::chrono::seconds> limit) {
  // With a limit, a child still running when it ends is killed and no records are returned;
  // without one, this waits as long as the child runs.
  kill(pid, sig);
  if (limit) {
    const std::optional<int> wstatus = WaitAtMost(pid, *limit);
    return wstatus ? CheckInterrupted(*wstatus, sig) : std::vector<std::vector<std::string>>{};
  }
  return CheckInterrupted(Wait(pid), sig);
}

std::optional<int> E2E::WaitAtMost(int pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int wstatus = 0;
  pid_t reaped = 0;
  // Polls every 10 ms with WNOHANG until the child is reaped or the deadline passes.
  while ((reaped = waitpid(pid, &wstatus, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (reaped != 0) return wstatus;
  ADD_FAILURE() << "still running after " << limit.count() << " s";
  // The child is killed and reaped so no process is left behind after the failure.
  kill(pid, SIGKILL);
  Wait(pid);
  return std::nullopt;
}

std::vector<std::vector<std::string>> E2E::CheckInterrupted(int wstatus, int sig) {
  if (!WIFEXITED(wstatus)) {
    ADD_FAILURE() << "killed by signal " << WTERMSIG(wstatus);
    return {};
  }
  // A handled signal exits with 128 plus its number, such as 130 for SIGINT, and stderr must be
  // exactly the panic line giving the count recorded.
  EXPECT_EQ(WEXITSTATUS(wstatus), 128 + sig);
  const std::string err = test::ReadFile(Path("run.err"));
  std::smatch said;
  if (!std::regex_match(err, said, std::regex("panic: 签名已中断，已记录(\\d+)个签名\n"))) {
    ADD_FAILURE() << err;
    return {};
  }
  // Nothing recorded: the data file is not touched.
  if (std::stoul(said[1]) == 0 && !std::filesystem::exists(test::Local(DataFile()))) return {};
  auto records = Records(DataFile());
  // The data file must hold as many records as the panic line says.
  EXPECT_EQ(records.size(), std::stoul(said[1])) << test::ReadFile(DataFile());
  return records;
}

std::string E2E::File(const std::string& name, const std::string& content) {
  test::WriteFile(dir_ / name, content);
  return Path(name);
}

std::vector<std::string> E2E::Audit(std::size_t count) {
  std::vector<std::string> messages;
  for (const auto& datagram : syslog_.Receive(count, std::chrono::seconds(5))) {
    const auto json = datagram.find(": {");
    // substr starts at the brace, so only the JSON body is returned; a datagram without ": {" is
    // kept whole.
    messages.push_back(json == std::string::npos ? datagram : datagram.substr(json + 2));
  }
  return messages;
}

}  // namespace qm::e2e
