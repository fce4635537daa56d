// The test support of test_support.h for the Windows build: temporary
// folders, files and running programs through the Windows API, so that the
// module tests run as Windows programs (under Wine on the build machine).
#include "support/test_support.h"

#include "platform/win32_text.h"

#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace qm::test {

namespace fs = std::filesystem;
using platform::win32::Widen;

namespace {

// One argument as CommandLineToArgvW and the C runtime read it back.
void AppendQuoted(const std::wstring& arg, std::wstring* line) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    *line += arg;
    return;
  }
  line->push_back(L'"');
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are escaped, and the quote too.
    line->append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line->push_back(c);
  }
  line->append(backslashes * 2, L'\\');
  line->push_back(L'"');
}

// The current environment with `changes` applied, as CreateProcessW takes
// it: sorted NAME=VALUE strings, each ended by a NUL, and one more NUL.
std::wstring Environment(const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::wstring, std::wstring> vars;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
    const std::wstring entry(p);
    const std::size_t eq = entry.find(L'=', 1);  // names like "=C:" start with '='
    if (eq != std::wstring::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  FreeEnvironmentStringsW(block);
  for (const auto& [name, value] : changes) {
    if (value) vars[Widen(name)] = Widen(*value);
    else vars.erase(Widen(name));
  }
  std::wstring out;
  for (const auto& [name, value] : vars) out += name + L"=" + value + L'\0';
  out.push_back(L'\0');
  return out;
}

void ReadAll(HANDLE pipe, std::string* out) {
  char buffer[65536];
  DWORD n = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) out->append(buffer, n);
}

}  // namespace

TempDir::TempDir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = fs::temp_directory_path() / ("quillmark-test-" + std::to_string(random()));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate.string();
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const bool failed = info != nullptr && info->result() != nullptr && info->result()->Failed();
  if (failed) {
    std::fprintf(stderr, "test folder kept for inspection: %s\n", path_.c_str());
    return;
  }
  std::error_code ec;
  // Read-only files cannot be removed on Windows: make them writable first.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

RunResult Run(const std::vector<std::string>& argv, const RunOptions& options) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write, in_read, in_write;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0) || !CreatePipe(&err_read, &err_write, &inherit, 0) ||
      !CreatePipe(&in_read, &in_write, &inherit, 0)) {
    throw std::runtime_error("CreatePipe");
  }
  // Our ends stay with us.
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);

  std::wstring line;
  for (const auto& arg : argv) {
    if (!line.empty()) line.push_back(L' ');
    AppendQuoted(Widen(arg), &line);
  }
  std::wstring environment = Environment(options.env);
  const std::wstring cwd = Widen(options.cwd);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                      environment.data(), cwd.empty() ? nullptr : cwd.c_str(), &startup, &process);
  CloseHandle(out_write);
  CloseHandle(err_write);
  CloseHandle(in_read);
  RunResult result;
  if (!started) {
    for (HANDLE h : {out_read, err_read, in_write}) CloseHandle(h);
    result.status = 127;
    return result;
  }
  std::thread out_thread(ReadAll, out_read, &result.out);
  std::thread err_thread(ReadAll, err_read, &result.err);
  if (!options.stdin_text.empty()) {
    DWORD written = 0;
    ::WriteFile(in_write, options.stdin_text.data(), static_cast<DWORD>(options.stdin_text.size()), &written, nullptr);
  }
  CloseHandle(in_write);
  if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(options.timeout_seconds) * 1000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 128 + 9);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  out_thread.join();
  err_thread.join();
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  result.status = static_cast<int>(code);
  for (HANDLE h : {out_read, err_read, process.hProcess, process.hThread}) CloseHandle(h);
  return result;
}

}  // namespace qm::test
