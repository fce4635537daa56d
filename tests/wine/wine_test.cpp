// quillmark.exe under Wine: the commands end to end, and what only Windows
// does (drive-letter paths, backslashes, shares, handles that block a rename,
// text-mode output). Wine maps the Linux root to Z:.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include "e2e/e2e_fixture.h"

namespace qm::e2e {
namespace {

// The Windows form of a Linux path: Z: and backslashes. The fixture's paths
// have it already.
std::string Win(const std::string& path) { return test::ForProgram(path); }

// A path as a log line's quoted message shows it: backslashes doubled.
std::string Logged(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// The Wine prefix the program runs in: WINEPREFIX, as scripts/test-windows
// sets it, or the project's cached one, never the user's own ~/.wine.
std::string WinePrefix() {
  const char* prefix = std::getenv("WINEPREFIX");
  return prefix != nullptr && *prefix != '\0' ? prefix : "/var/cache/quillmark/wineprefix";
}

std::string WineProgram() {
  const char* wine = std::getenv("QM_WINE");
  return wine != nullptr && *wine != '\0' ? wine : "wine";
}

// `word` quoted for the shell.
std::string ShellQuoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// What a terminal shows of Wine's console output, as text. Wine wraps every
// console write in cursor hide and show, turns colours into SGR sequences,
// a blanked line into an erase, may move the cursor over blanks instead of
// writing them, and ends lines with CR LF (which the terminal's own LF
// translation makes CR CR LF). Each line then reads as Screen reads it.
std::string ConsoleText(const std::string& raw) {
  static const std::regex forward("\x1b\\[([0-9]*)C");
  std::string text;
  auto from = raw.cbegin();
  for (std::sregex_iterator it(raw.begin(), raw.end(), forward), end; it != end; ++it) {
    text.append(from, (*it)[0].first);
    text.append((*it)[1].length() == 0 ? 1 : std::stoul((*it)[1].str()), ' ');
    from = (*it)[0].second;
  }
  text.append(from, raw.cend());
  static const std::regex sequence("\x1b\\[[0-9;?]*[A-Za-z]");
  text = std::regex_replace(text, sequence, "");
  for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return Screen(text);
}

// `screen` with the times that Screen leaves replaced: the plain log's time
// stamps by S, the bar's elapsed and remaining times by t.
std::string Untimed(const std::string& screen) {
  static const std::regex stamp(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)");
  static const std::regex bar_times(R"(\[[0-9hms]+:[0-9hms]+\])");
  return std::regex_replace(std::regex_replace(screen, stamp, "S"), bar_times, "[t:t]");
}

// A console moves a tab to the next multiple of eight columns with blanks.
// Counts a character as one column, which holds for the text before the
// tabs the program writes (paths of these tests, in ASCII).
std::string ExpandTabs(const std::string& text) {
  std::string out;
  std::size_t column = 0;
  for (char c : text) {
    if (c == '\t') {
      do out.push_back(' ');
      while (++column % 8 != 0);
      continue;
    }
    out.push_back(c);
    if (c == '\n') column = 0;
    else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++column;
  }
  return out;
}

class Wine : public E2E {
 protected:
  void SetUp() override { ASSERT_TRUE(test::UnderWine()) << "QM_E2E_WINDOWS_PROGRAM names no quillmark.exe"; }

  test::RunResult Exe(std::vector<std::string> args, const std::string& cwd = "",
                      std::map<std::string, std::optional<std::string>> env = {}) {
    args.insert(args.begin(), test::ProgramPath());
    return test::Run(args, Options(cwd, std::move(env)));
  }

  // Runs quillmark.exe as Exe does, but on a pseudo-terminal, where Wine
  // gives it a console for both of its output streams; the result's `out`
  // holds what the terminal received. The terminal is wide enough that no
  // line of the program wraps.
  test::RunResult ExeOnConsole(const std::vector<std::string>& args) {
    std::string command = "stty cols 300 rows 60 && exec " + ShellQuoted(WineProgram()) + " " +
                          ShellQuoted(test::ProgramPath());
    for (const auto& arg : args) command += " " + ShellQuoted(arg);
    return test::Run({"script", "-qfec", command, "/dev/null"}, Options("", {}));
  }

 private:
  test::RunOptions Options(const std::string& cwd, std::map<std::string, std::optional<std::string>> env) {
    test::RunOptions options;
    options.cwd = cwd.empty() ? dir_.path() : cwd;
    env.merge(test::NoProxies());
    env.merge(std::map<std::string, std::optional<std::string>>{{"SSL_CERT_FILE", std::nullopt},
                                                                {"SSL_CERT_DIR", std::nullopt}});
    options.env = std::move(env);
    return options;
  }
};

// The Chinese texts read on a console as they do redirected, whichever
// writer they go through: help screens, count lines, the bar, the red
// report, the elapsed time, log lines, and standard error's plain log.
TEST_F(Wine, TextOnAConsoleReadsAsTheRedirectedOutput) {
  File("tree/a.txt", "a");
  const auto changed = File("tree/b.txt", "b");
  ASSERT_EQ(Exe({"signDir", "-p", Win(Path("tree"))}).status, 0);
  File("tree/b.txt", "b, changed");
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"help screen", {"help", "vd"}},
      {"batch with a failure", {"verifyDir", "-p", Win(Path("tree"))}},
      {"fatal log line", {"verifyOne", "-p", Win(changed)}},
      {"walk error on standard error", {"verifyDir", "-p", Win(Path("tree")), "-r", "("}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto redirected = Exe(c.args);
    const auto console = ExeOnConsole(c.args);
    EXPECT_EQ(console.status, redirected.status) << console.out;
    // Standard error's lines come first in each of these runs.
    EXPECT_EQ(Untimed(ConsoleText(console.out)), Untimed(ExpandTabs(Screen(redirected.err + redirected.out))))
        << console.out;
  }
  // The report's failure lines are the red ones.
  const auto batch = ExeOnConsole(cases[1].args);
  EXPECT_NE(batch.out.find("\x1b[31m" + Win(changed)), std::string::npos) << batch.out;
}

TEST_F(Wine, RedirectedOutputHasNoCarriageReturnLineEnds) {
  auto r = Exe({"-v"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find('\n'), std::string::npos);
  EXPECT_EQ(r.out.find("\r\n"), std::string::npos) << r.out;

  const auto file = File("a.txt", "alpha");
  r = Exe({"signOne", "-p", Win(file)});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("\r\n"), std::string::npos) << r.out;
}

TEST_F(Wine, SignOneThenVerifyOneAgainstTheService) {
  const auto file = File("docs/a.txt", "alpha");
  auto r = Exe({"signOne", "-p", Win(file)});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Screen(r.out), Win(file) + " 签名成功\n\n耗时D");
  const auto records = Records(DataFile());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at(1), Win(file));
  ASSERT_EQ(Audit(1).size(), 1u);

  r = Exe({"verifyOne", "-p", Win(file)});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Screen(r.out), Win(file) + " 验签成功\n\n耗时D");

  File("docs/a.txt", "alpha, changed");
  r = Exe({"verifyOne", "-p", Win(file)});
  EXPECT_EQ(r.status, 1);
  // Screen shows the backslashes single; the line doubles them.
  EXPECT_NE(r.out.find(" level=fatal msg=\"" + Logged(Win(file)) + "  验签失败\"\n"), std::string::npos) << r.out;
}

// The program asks for gzip on every system; a service, or a gateway in front
// of it, that compresses its reply is judged as if it had not.
TEST_F(Wine, CompressedRepliesAreDecoded) {
  const auto file = File("a.txt", "alpha");
  service_.Next({{"gzip", true}});
  auto r = Exe({"signOne", "-p", Win(file)});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Screen(r.out), Win(file) + " 签名成功\n\n耗时D");
  ASSERT_EQ(Records(DataFile()).size(), 1u);

  service_.Next({{"gzip", true}});
  r = Exe({"verifyOne", "-p", Win(file)});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Screen(r.out), Win(file) + " 验签成功\n\n耗时D");

  const nlohmann::json requests = service_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) EXPECT_EQ(request["headers"]["Accept-Encoding"], "gzip");
}

// The drive letter is upper-cased, as FormatWindowsPath makes every path.
TEST_F(Wine, ALowerCaseDriveIsRecordedUpperCased) {
  const auto file = File("a.txt", "alpha");
  std::string lower = Win(file);
  lower[0] = 'z';
  const auto r = Exe({"signOne", "-p", lower});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Screen(r.out), Win(file) + " 签名成功\n\n耗时D");
  EXPECT_EQ(Records(DataFile()).at(0).at(1), Win(file));
}

TEST_F(Wine, ADirectoryGivenToSignOneIsToldAsAFolder) {
  std::filesystem::create_directories(test::Local(Path("folder")));
  const auto r = Exe({"signOne", "-p", Win(Path("folder"))});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(" level=fatal msg=\"" + Logged(Win(Path("folder"))) + " 这不是一个文件，是一个文件夹\"\n"),
            std::string::npos)
      << r.out;
}

// signDir and verifyDir join with backslashes; verifyList and signList take
// the listed paths as they are.
TEST_F(Wine, DirectoryAndListCommandsWalkWithBackslashes) {
  File("tree/b.txt", "b");
  File("tree/sub/a.txt", "a");
  File("tree/skip.log", "log");
  auto r = Exe({"signDir", "-p", Win(Path("tree")), "-r", R"(\.txt$)"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> paths;
  for (const auto& rec : Records(DataFile())) paths.push_back(rec.at(1));
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{Win(Path("tree/b.txt")), Win(Path("tree/sub/a.txt"))}));

  r = Exe({"verifyDir", "-p", Win(Path("tree")), "-r", R"(\.txt$)"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(Screen(r.out).find("成功2个,失败0个"), std::string::npos) << r.out;

  File("list.txt", Win(Path("tree/skip.log")) + "\n");
  r = Exe({"signList", "--path", Win(Path("list.txt"))});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = Exe({"verifyList", "--path", Win(Path("list.txt"))});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(Screen(r.out).find("成功1个,失败0个"), std::string::npos) << r.out;

  r = Exe({"list"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(Win(Path("tree/skip.log")) + "\n"), std::string::npos) << r.out;
}

// A share: \\server\share keeps both leading backslashes through the walk.
// Wine reaches \\localhost\<share> through the prefix's dosdevices/unc.
TEST_F(Wine, AShareAsTheRootOfAWalk) {
  const std::string share = "qm" + std::to_string(::getpid());
  const std::filesystem::path link = std::filesystem::path(WinePrefix()) / "dosdevices/unc/localhost" / share;
  std::filesystem::create_directories(link.parent_path());
  std::filesystem::remove(link);
  std::filesystem::create_directory_symlink(dir_.path(), link);
  File("tree/a.txt", "a");
  const std::string root = "\\\\localhost\\" + share + "\\tree";
  const auto r = Exe({"signDir", "-p", root});
  std::filesystem::remove(link);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(Screen(r.out).find("成功1个,失败0个"), std::string::npos) << r.out;
  ASSERT_EQ(Records(DataFile()).size(), 1u);
  EXPECT_EQ(Records(DataFile())[0].at(1), root + "\\a.txt");
}

// Only file not found, path not found and network path not found drop a
// record; a name Windows refuses (ERROR_INVALID_NAME) keeps it. Wine reports
// a missing server or share as path not found, so the codes of a share that
// is down are checked by the Windows unit tests (test_win32).
TEST_F(Wine, ThePruneDropsOnlyPathsThatNameNothing) {
  const std::string gone = Win(Path("gone.txt"));
  const std::string no_folder = Win(Path("nofolder/gone.txt"));
  const std::string invalid = Win(Path("a<b.txt"));
  std::string data;
  for (const auto& path : {gone, no_folder, invalid}) data += "2024.01.02 03:04:05\t" + path + "\tc2ln\t\n";
  test::WriteFile(DataFile(), data);
  const auto r = Exe({"verifySigned"});
  EXPECT_EQ(Screen(r.out).substr(0, Screen(r.out).find(DataFile())),
            gone + " 文件不存在，删除对应签名数据记录\n" + no_folder + " 文件不存在，删除对应签名数据记录\n")
      << r.out << r.err;
  const auto records = Records(DataFile());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at(1), invalid);
}

// A share that is away or a drive letter that no drive is mapped to (a
// scheduled task under another logon) is no deleted file: the records stay
// and the files fail with the reason. Once the share is back, a file that is
// gone from it loses its record.
TEST_F(Wine, VerifySignedKeepsTheRecordsOfADriveOrShareThatIsAway) {
  std::string drive;
  for (char letter = 'y'; letter >= 'd' && drive.empty(); --letter) {
    const std::string name = std::string(1, letter) + ":";
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(std::filesystem::path(WinePrefix()) / "dosdevices" / name, ec))) {
      drive = std::string(1, static_cast<char>(letter - 'a' + 'A')) + ":";
    }
  }
  ASSERT_FALSE(drive.empty()) << "every drive letter is mapped in " << WinePrefix();
  const std::string share = "qm" + std::to_string(::getpid()) + "away";
  const std::filesystem::path link = std::filesystem::path(WinePrefix()) / "dosdevices/unc/localhost" / share;
  // With the server known and the share not linked, Wine answers as Windows
  // does for a share that is away: path not found, and its root not there.
  std::filesystem::create_directories(link.parent_path());
  std::filesystem::remove(link);
  const std::string on_drive = drive + "\\docs\\a.txt";
  const std::string on_share = "\\\\localhost\\" + share + "\\a.txt";
  const std::string gone = Win(Path("gone.txt"));
  std::string data;
  for (const auto& path : {on_drive, on_share, gone}) data += "2024.01.02 03:04:05\t" + path + "\tc2ln\t\n";
  test::WriteFile(DataFile(), data);

  auto r = Exe({"verifySigned"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string screen = Screen(r.out);
  EXPECT_EQ(screen.substr(0, screen.find(DataFile())), gone + " 文件不存在，删除对应签名数据记录\n") << r.out;
  EXPECT_NE(screen.find("成功0个,失败2个"), std::string::npos) << r.out;
  for (const auto& path : {on_drive, on_share}) {
    EXPECT_NE(screen.find(path + "\t失败原因：文件所在的驱动器或网络共享无法访问，签名记录已保留\n"), std::string::npos)
        << path << "\n" << r.out;
  }
  std::vector<std::string> kept;
  for (const auto& record : Records(DataFile())) kept.push_back(record.at(1));
  EXPECT_EQ(kept, (std::vector<std::string>{on_drive, on_share}));

  std::filesystem::create_directory_symlink(dir_.path(), link);
  r = Exe({"verifySigned"});
  std::filesystem::remove(link);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Screen(r.out).substr(0, Screen(r.out).find(DataFile())), on_share + " 文件不存在，删除对应签名数据记录\n")
      << r.out;
  ASSERT_EQ(Records(DataFile()).size(), 1u);
  EXPECT_EQ(Records(DataFile())[0].at(1), on_drive);
}

// HTTPS (mode 2): the Windows certificate store is trusted and verification
// is never off, so a service whose CA is in no store is refused;
// SSL_CERT_FILE adds the CA on top.
TEST_F(Wine, HttpsTrustsAPrivateCaOnlyWhenNamed) {
  test::TempDir certs;
  const auto tls = test::MakeTestCertificates(certs.path());
  test::DevServiceOptions options;
  options.cert_file = tls.cert_file;
  options.key_file = tls.key_file;
  options.app_key = "k-123";
  test::DevService service(options);
  test::TempDir run;
  test::WriteFile(run / "configs/config.yaml", "signWay: 2\nipaAddressTLS: " + service.address() +
                                                   "\nappKey: k-123\ntimeoutSec: 20\ndataFilePath: " +
                                                   (run / "data.txt") + "\nsyslogAddress: " + syslog_.address() + "\n");
  const std::string file = run / "a.txt";
  test::WriteFile(file, "a");

  auto r = Exe({"signOne", "-p", Win(file)}, run.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("SSL certificate problem"), std::string::npos) << r.out << r.err;

  r = Exe({"signOne", "-p", Win(file)}, run.path(), {{"SSL_CERT_FILE", Win(tls.ca_file)}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Screen(r.out), Win(file) + " 签名成功\n\n耗时D");
}

// Two runs merging into one data file at once: the lock keeps either from
// losing the other's records.
TEST_F(Wine, TwoRunsMergingAtOnceKeepEveryRecord) {
  for (int i = 0; i < 15; ++i) {
    File("one/f" + std::to_string(i) + ".txt", "1");
    File("two/f" + std::to_string(i) + ".txt", "2");
  }
  test::RunResult one, two;
  std::thread first([&] { one = Exe({"signDir", "-p", Win(Path("one"))}); });
  std::thread second([&] { two = Exe({"signDir", "-p", Win(Path("two"))}); });
  first.join();
  second.join();
  ASSERT_EQ(one.status, 0) << one.out << one.err;
  ASSERT_EQ(two.status, 0) << two.out << two.err;
  EXPECT_EQ(Records(DataFile()).size(), 30u);
}

// The report file's lock. Wine keeps a Windows lock as a POSIX lock of its
// server's on the file and, while a lock held elsewhere is in the way, has
// the program try again: a lock held here stands for another run's.
TEST_F(Wine, ARunAppendsItsReportLineOnlyOnceItHoldsTheLock) {
  File("tree/a.txt", "a");
  File("tree/b.txt", "b");
  const std::string report = Path("runs.ndjson");
  WriteConfig(1, "reportFile: \"" + report + "\"\n");
  const std::string earlier = "{\"command\":\"earlier\"}\n";
  test::WriteFile(report, earlier);
  const int held = ::open(test::Local(report).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;  // from 0, and a length of 0: the whole file, however long
  ASSERT_EQ(::fcntl(held, F_SETLK, &whole), 0);

  const int pid = Start({"signDir", "-p", Path("tree")});
  // The batch prints its report before it appends the line.
  const auto printed = [&] {
    std::error_code ec;
    return std::filesystem::exists(test::Local(Path("run.out")), ec) ? test::ReadFile(Path("run.out")) : "";
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (printed().find("成功2个,失败0个\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Time for an append that does not wait (Wine tries a lock again every
  // 100 ms, so the run tries several times meanwhile).
  std::this_thread::sleep_for(std::chrono::seconds(1));
  int wstatus = 0;
  const bool ended_while_held = ::waitpid(pid, &wstatus, WNOHANG) == pid;
  const std::string while_held = test::ReadFile(report);
  ::close(held);  // releases the lock
  if (!ended_while_held) wstatus = Wait(pid);

  EXPECT_FALSE(ended_while_held) << "the run ended while the lock was held\n" << test::ReadFile(Path("run.out"));
  EXPECT_EQ(while_held, earlier);
  ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus << test::ReadFile(Path("run.err"));
  const std::string after = test::ReadFile(report);
  ASSERT_EQ(after.rfind(earlier, 0), 0u) << after;
  EXPECT_NE(after.find("\"command\":\"signDir\""), std::string::npos) << after;
}

// The data file's lock, held here as another run's merge would hold it,
// taken once the signing request is in flight (the check before signing
// takes the lock too when its file is there). The waiting is in the Wine
// server, which no /proc/locks probe shows: the run is watched from the
// moment the reply leaves the service.
TEST_F(Wine, AMergeWritesTheDataFileOnlyOnceItHoldsTheLock) {
  const auto file = File("a.txt", "a");
  const std::string earlier = "2024.01.02 03:04:05\t" + Win(Path("earlier.txt")) + "\tc2ln\t\n";
  test::WriteFile(DataFile(), earlier);
  const std::string lock_file = test::Local(DataFile() + ".lock");
  ASSERT_FALSE(std::filesystem::exists(lock_file));
  service_.Next({{"delay_ms", 2000}});

  const int pid = Start({"signOne", "-p", Win(file)});
  const auto until = [](auto condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
  };
  ASSERT_TRUE(until([&] { return service_.Counters().in_flight == 1; })) << test::ReadFile(Path("run.out"));
  const int held = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;  // from 0, and a length of 0: the whole file
  ASSERT_EQ(::fcntl(held, F_SETLK, &whole), 0);
  const bool replied = until([&] { return service_.Counters().in_flight == 0; });
  // Time for a merge that does not wait (Wine tries a lock again every
  // 100 ms, so the run tries several times meanwhile).
  std::this_thread::sleep_for(std::chrono::seconds(1));
  int wstatus = 0;
  const bool ended_while_held = ::waitpid(pid, &wstatus, WNOHANG) == pid;
  const std::string while_held = test::ReadFile(DataFile());
  ::close(held);  // releases the lock
  if (!ended_while_held) wstatus = Wait(pid);

  EXPECT_TRUE(replied);
  EXPECT_FALSE(ended_while_held) << "the run ended while the lock was held\n" << test::ReadFile(Path("run.out"));
  EXPECT_EQ(while_held, earlier);
  ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus << test::ReadFile(Path("run.out"));
  const auto records = Records(DataFile());
  ASSERT_EQ(records.size(), 2u) << test::ReadFile(DataFile());
  EXPECT_EQ(records[0].at(1), Win(Path("earlier.txt")));
  EXPECT_EQ(records[1].at(1), Win(file));
}

}  // namespace
}  // namespace qm::e2e
