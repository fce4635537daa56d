// POSIX implementation of appending one record to a shared file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace qm::platform {

Status AppendRecord(const std::string& path, std::string_view bytes, unsigned create_mode) {
  // Read access only to see the last byte; a file we may only write to is
  // appended to as before.
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, static_cast<mode_t>(create_mode));
  if (fd < 0 && errno == EACCES) {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, static_cast<mode_t>(create_mode));
  }
  if (fd < 0) return Error{"open " + path + ": " + std::strerror(errno)};
  auto fail = [&](const char* operation, int error) {
    ::close(fd);  // closing also releases the lock
    return Error{std::string(operation) + " " + path + ": " + std::strerror(error)};
  };
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return fail("lock", errno);
  }
  struct stat st;
  if (fstat(fd, &st) != 0) return fail("stat", errno);
  // A writer killed mid-line left a fragment: the record starts a line of its
  // own instead of being glued onto it.
  std::string record;
  char last = '\n';
  if (st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
    record.reserve(bytes.size() + 1);
    record.push_back('\n');
    record.append(bytes);
    bytes = record;
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int error = n < 0 ? errno : EIO;
    // Still under the lock, nobody appended after us: cut our part off.
    if (written > 0) (void)ftruncate(fd, st.st_size);
    return fail("write", error);
  }
  if (::close(fd) != 0) return Error{"close " + path + ": " + std::strerror(errno)};
  return std::nullopt;
}

}  // namespace qm::platform
