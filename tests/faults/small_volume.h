#pragma once
// A small file system of its own for one test: a tmpfs mounted on a folder,
// so that a test can fill it up or make it read-only without special
// hardware. Mounting needs root (or CAP_SYS_ADMIN); where the system says
// that it is not permitted, the tests that need a volume skip with the
// reason, and every other failure to set the volume up fails them.

#include <cstddef>
#include <string>

namespace qm::faults {

class SmallVolume {
 public:
  // Mounts a tmpfs of `bytes` (rounded up to whole pages) on the existing
  // folder `dir`; see error().
  SmallVolume(const std::string& dir, std::size_t bytes);
  // Unmounts, also when files on it are still open.
  ~SmallVolume();
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;

  // Why the volume could not be mounted, or "" when it is in place.
  const std::string& error() const { return error_; }
  // Whether the mount failed because this process may not mount (EPERM).
  bool not_permitted() const { return not_permitted_; }
  const std::string& path() const { return dir_; }

  // Remounts the volume read-only; "" or the system's text. Sets
  // not_permitted() when the system refuses for lack of privilege.
  std::string MakeReadOnly();

  // A file filling all but about `keep_free` bytes of the volume.
  void FillUpTo(std::size_t keep_free, const std::string& name = "ballast");

 private:
  std::string dir_;
  std::size_t bytes_ = 0;
  std::string error_;
  bool not_permitted_ = false;
  bool mounted_ = false;
};

}  // namespace qm::faults
