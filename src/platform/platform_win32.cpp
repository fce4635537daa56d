// Windows implementation of the platform layer: process, time, console,
// interrupts and the UTF-8/UTF-16 and error-text helpers the other Windows
// files share. Texts cross this layer as UTF-8; the system takes UTF-16.
#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/win32_text.h"

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <streambuf>

namespace qm::platform {

// ---- text and errors (win32_text.h) ---------------------------------------------

namespace win32 {

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int wide_size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(wide_size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), wide_size);
  return out;
}

std::size_t AppendNarrow(std::wstring_view utf16, std::string* out) {
  if (utf16.empty()) return 0;
  const int size = static_cast<int>(utf16.size());
  const int narrow_size = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  const std::size_t start = out->size();
  out->resize(start + static_cast<std::size_t>(narrow_size));
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out->data() + start, narrow_size, nullptr, nullptr);
  return static_cast<std::size_t>(narrow_size);
}

std::string Narrow(std::wstring_view utf16) {
  std::string out;
  AppendNarrow(utf16, &out);
  return out;
}

std::string SystemText(unsigned long code) {
  wchar_t* buffer = nullptr;
  DWORD size = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                              nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  if (size == 0) return "system error " + std::to_string(code);
  while (size > 0 && (buffer[size - 1] == L'\r' || buffer[size - 1] == L'\n')) --size;
  std::string text = Narrow(std::wstring_view(buffer, size));
  LocalFree(buffer);
  return text;
}

}  // namespace win32

using win32::Narrow;
using win32::SystemText;
using win32::Widen;

bool IsWindows() { return true; }

LocalTime ToLocalTime(std::time_t t) {
  std::tm tm{};
  long offset = 0;
  if (localtime_s(&tm, &t) == 0) {
    // _mkgmtime reads the local fields as UTC, so the difference is the
    // zone's offset at that instant, daylight saving included.
    std::tm as_utc = tm;
    offset = static_cast<long>(_mkgmtime(&as_utc) - t);
  } else {
    tm = {};  // the runtime fills a failed conversion with -1s
  }
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, offset};
}

std::string HostName() {
  DWORD size = 0;
  GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);  // asks for the size
  if (size == 0) return "";
  std::wstring name(size, L'\0');
  if (!GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size)) return "";
  name.resize(size);
  return Narrow(name);
}

int ProcessId() { return static_cast<int>(GetCurrentProcessId()); }

// ---- console ------------------------------------------------------------------

namespace {

std::mutex console_mutex;

struct ConsoleStream {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool is_console = false;
};

struct ConsoleState {
  ConsoleStream out;
  ConsoleStream err;
  WORD attributes = 0;  // of standard output as found at start, restored after every red write
};

ConsoleStream Probe(DWORD which) {
  ConsoleStream stream;
  stream.handle = GetStdHandle(which);
  DWORD mode = 0;
  stream.is_console =
      stream.handle != INVALID_HANDLE_VALUE && stream.handle != nullptr && GetConsoleMode(stream.handle, &mode);
  return stream;
}

// Filled on first use, which InitConsole makes the start of the run.
const ConsoleState& Console() {
  static const ConsoleState state = [] {
    ConsoleState s;
    s.out = Probe(STD_OUTPUT_HANDLE);
    s.err = Probe(STD_ERROR_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (s.out.is_console && GetConsoleScreenBufferInfo(s.out.handle, &info)) s.attributes = info.wAttributes;
    return s;
  }();
  return state;
}

// The first bytes of a character that the last write to each stream cut
// off; guarded by console_mutex.
std::string held_back[2];

// The console takes UTF-16 in pieces; a large write can fail on older
// consoles, and a piece must not end inside a surrogate pair.
bool WriteConsoleText(HANDLE out, std::wstring_view text) {
  constexpr std::size_t kPiece = 8192;
  while (!text.empty()) {
    std::size_t size = text.size() < kPiece ? text.size() : kPiece;
    if (size < text.size() && IS_HIGH_SURROGATE(text[size - 1])) --size;
    DWORD written = 0;
    if (!WriteConsoleW(out, text.data(), static_cast<DWORD>(size), &written, nullptr) || written == 0) return false;
    text.remove_prefix(written);
  }
  return true;
}

// A console shows a character only when it gets it whole: the C runtime
// hands it narrow text a byte at a time, and each byte of a multi-byte
// character would show as a replacement character.
bool WriteWholeCharacters(const ConsoleStream& stream, std::string& held, std::string_view text) {
  std::string joined;
  if (!held.empty()) {
    joined = std::move(held) + std::string(text);
    text = joined;
  }
  const std::size_t complete = internal::CompleteUtf8Length(text);
  held.assign(text.substr(complete));
  return WriteConsoleText(stream.handle, Widen(text.substr(0, complete)));
}

// Under console_mutex.
bool WriteStandardLocked(StandardStream which, std::string_view text) {
  std::FILE* file = which == StandardStream::kOutput ? stdout : stderr;
  if (which == StandardStream::kError) std::fflush(stdout);
  const ConsoleState& console = Console();
  const ConsoleStream& stream = which == StandardStream::kOutput ? console.out : console.err;
  if (!stream.is_console) {
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fflush(file) == 0 && written;
  }
  std::fflush(file);  // whatever the C runtime still holds goes first
  return WriteWholeCharacters(stream, held_back[which == StandardStream::kOutput ? 0 : 1], text);
}

// std::cout and std::cerr on a console, unbuffered: every piece the stream
// is given goes to WriteStandard at once, in order with the program's other
// writes.
class ConsoleStreamBuffer final : public std::streambuf {
 public:
  explicit ConsoleStreamBuffer(StandardStream which) : which_(which) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return WriteStandard(which_, std::string_view(&byte, 1)) ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* text, std::streamsize size) override {
    return WriteStandard(which_, std::string_view(text, static_cast<std::size_t>(size))) ? size : 0;
  }

 private:
  const StandardStream which_;
};

}  // namespace

namespace {

UINT original_output_cp = 0;  // 0: not changed

// The console is shared with the shell that started the program: it gets its
// code page and colours back however the run ends.
void RestoreConsole() {
  if (original_output_cp != 0) SetConsoleOutputCP(original_output_cp);
  const ConsoleState& console = Console();
  if (console.out.is_console) SetConsoleTextAttribute(console.out.handle, console.attributes);
}

// Installed first, so it runs last: only when no handler of the run took the
// event, that is when the event ends the process.
BOOL WINAPI RestoreOnControl(DWORD) {
  RestoreConsole();
  return FALSE;
}

}  // namespace

void InitConsole() {
  std::lock_guard lock(console_mutex);
  // Bytes go out as written: a redirected output gets LF line ends, not the
  // runtime's CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  const ConsoleState& console = Console();
  // Never destroyed: the runtime flushes the streams after static objects
  // are gone.
  if (console.out.is_console) std::cout.rdbuf(new ConsoleStreamBuffer(StandardStream::kOutput));
  if (console.err.is_console) std::cerr.rdbuf(new ConsoleStreamBuffer(StandardStream::kError));
  // Narrow writes that still reach the console are then read as UTF-8,
  // whatever code page the console had.
  const UINT output_cp = GetConsoleOutputCP();
  if (output_cp != 0 && output_cp != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    original_output_cp = output_cp;
    std::atexit(RestoreConsole);
    SetConsoleCtrlHandler(RestoreOnControl, TRUE);
  }
}

bool WriteStandard(StandardStream stream, std::string_view text) {
  std::lock_guard lock(console_mutex);
  return WriteStandardLocked(stream, text);
}

bool IsTerminal(StandardStream stream) {
  const ConsoleState& console = Console();
  return (stream == StandardStream::kOutput ? console.out : console.err).is_console;
}

void WriteRed(std::string_view text) {
  std::lock_guard lock(console_mutex);
  const ConsoleState& console = Console();
  if (!console.out.is_console) {
    WriteStandardLocked(StandardStream::kOutput, text);
    return;
  }
  constexpr WORD kForeground = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE | FOREGROUND_INTENSITY;
  SetConsoleTextAttribute(console.out.handle, static_cast<WORD>((console.attributes & ~kForeground) | FOREGROUND_RED));
  WriteStandardLocked(StandardStream::kOutput, text);
  SetConsoleTextAttribute(console.out.handle, console.attributes);
}

// ---- upper-casing -----------------------------------------------------------------

namespace internal {

namespace {

bool IsValidUtf8(std::string_view text) {
  return !text.empty() && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                              static_cast<int>(text.size()), nullptr, 0) > 0;
}

// The length of the UTF-8 character at the start of `text`; 0 when the
// bytes there are no valid character.
std::size_t CharacterLength(std::string_view text) {
  for (std::size_t size = 1; size <= 4 && size <= text.size(); ++size) {
    if (IsValidUtf8(text.substr(0, size))) return size;
  }
  return 0;
}

// Upper-cases valid UTF-8. The invariant locale maps every character alike
// on every machine (no Turkish dotless i), one UTF-16 unit to one.
std::string UpperCaseValid(std::string_view utf8) {
  std::wstring wide = Widen(utf8);
  if (wide.empty()) return std::string(utf8);
  const int size = static_cast<int>(wide.size());
  std::wstring upper(wide.size(), L'\0');
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), size, upper.data(), size, nullptr, nullptr,
                    0) != size) {
    CharUpperBuffW(wide.data(), static_cast<DWORD>(size));
    upper = std::move(wide);
  }
  return Narrow(upper);
}

}  // namespace

std::string UpperCase(std::string_view utf8) {
  if (utf8.empty() || IsValidUtf8(utf8)) return UpperCaseValid(utf8);
  // Invalid bytes are kept as they are; the valid runs between them are
  // upper-cased.
  std::string out;
  out.reserve(utf8.size());
  std::size_t run = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t size = CharacterLength(utf8.substr(i));
    if (size > 0) {
      i += size;
      continue;
    }
    out += UpperCaseValid(utf8.substr(run, i - run));
    out.push_back(utf8[i]);
    run = ++i;
  }
  out += UpperCaseValid(utf8.substr(run));
  return out;
}

}  // namespace internal

// ---- errors --------------------------------------------------------------------

// The C runtime keeps the system error behind its last failure in _doserrno
// and clears it for failures of its own, which errno alone describes. The
// Windows calls of this layer whose failure LastErrorText reports store
// their error there as well.
std::string LastErrorText() {
  const unsigned long code = _doserrno;
  if (code != 0) return SystemText(code);
  return std::strerror(errno);
}

// ---- interrupts -----------------------------------------------------------------

namespace {

std::atomic<bool> interrupted{false};
std::atomic<int> interrupt_count{0};

// Set once the run has wound down and gives up the handler.
HANDLE WoundDown() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

// Console control handlers run on a thread of their own.
BOOL WINAPI OnControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      interrupted.store(true);
      interrupt_count.fetch_add(1);
      return TRUE;
    case CTRL_CLOSE_EVENT:
      interrupted.store(true);
      // Counts as a second interrupt: the replies still awaited could take
      // longer than the few seconds Windows leaves, and then every record of
      // the batch would be lost with them.
      interrupt_count.fetch_add(2);
      // Windows ends the process as soon as this returns, and after about
      // five seconds in any case: give the run that long to record what it
      // has signed.
      WaitForSingleObject(WoundDown(), 4500);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void InstallInterruptHandler() {
  ResetEvent(WoundDown());
  SetConsoleCtrlHandler(OnControl, TRUE);
}

void RestoreInterruptHandler() {
  SetEvent(WoundDown());  // first: a waiting handler must not hold up the removal
  SetConsoleCtrlHandler(OnControl, FALSE);
}

void BlockInterruptsInThisThread() {}  // control events never interrupt a thread

bool InterruptRequested() { return interrupted.load(); }

int InterruptCount() { return interrupt_count.load(); }

// A write to a pipe whose reader has gone already fails with an error here.
void IgnoreClosedOutput() {}

// A console program that Ctrl-C ends exits with STATUS_CONTROL_C_EXIT; an
// interrupted run reports the same, as the POSIX build reports what a shell
// shows for a process that the signal ended.
int InterruptExitStatus() { return static_cast<int>(STATUS_CONTROL_C_EXIT); }

}  // namespace qm::platform
