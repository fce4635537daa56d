/*
 * Mounts a size-limited tmpfs on an existing folder and records any failure in error_ and
 * not_permitted_ instead of throwing, so callers check error() after construction. MakeReadOnly
 * remounts that same mount in place, and FillUpTo writes one ballast file into it; both act on
 * dir_ and assume the mount succeeded, while the destructor unmounts only when mounted_ is set.
 */
#include "faults/small_volume.h"

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace qm::faults {

SmallVolume::SmallVolume(const std::string& dir, std::size_t bytes) : dir_(dir), bytes_(bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    not_permitted_ = errno == EPERM;
    error_ = "cannot mount a tmpfs on " + dir + " (needs root or CAP_SYS_ADMIN): " + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

SmallVolume::~SmallVolume() {
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

std::string SmallVolume::MakeReadOnly() {
  const std::string options = "size=" + std::to_string(bytes_);
  if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    not_permitted_ = errno == EPERM;
    return std::strerror(errno);
  }
  return "";
}

void SmallVolume::FillUpTo(std::size_t keep_free, const std::string& name) {
  struct statvfs st {};
  if (::statvfs(dir_.c_str(), &st) != 0) throw std::runtime_error("statvfs " + dir_ + ": " + std::strerror(errno));
  // Free space is the blocks available to unprivileged writers times the fragment size; for
  // example, 100 blocks of 4096 bytes give 409600 bytes.
  const std::size_t free_bytes = static_cast<std::size_t>(st.f_bavail) * st.f_frsize;
  if (free_bytes <= keep_free) return;
  std::ofstream out(dir_ + "/" + name, std::ios::binary);
  out << std::string(free_bytes - keep_free, 'x');
  if (!out.flush()) throw std::runtime_error("cannot fill " + dir_);
}

}  // namespace qm::faults
