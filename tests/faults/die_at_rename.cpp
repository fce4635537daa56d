// Preloaded into the program under test: the process kills itself (SIGKILL,
// as a power cut or kill -9 would end it) just before or just after the
// rename whose number, counted from 1, QM_DIE_AT_RENAME names as
// "before:N" or "after:N". Every other rename goes through to the C library.
#include <dlfcn.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int rename(const char* from, const char* to) {
  using Rename = int (*)(const char*, const char*);
  static const auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  static std::atomic<long> calls{0};
  const long call = ++calls;
  const char* plan = std::getenv("QM_DIE_AT_RENAME");
  const bool before = plan != nullptr && std::strncmp(plan, "before:", 7) == 0;
  const bool after = plan != nullptr && std::strncmp(plan, "after:", 6) == 0;
  const long at = before ? std::atol(plan + 7) : after ? std::atol(plan + 6) : 0;
  if (before && call == at) std::raise(SIGKILL);
  const int result = real(from, to);
  if (after && call == at) std::raise(SIGKILL);
  return result;
}
