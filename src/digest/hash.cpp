#include <gcrypt.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <type_traits>

#include "digest/hash.h"

namespace qm::digest {

namespace {

// SM3 itself is the bottleneck (about 360 MB/s here): reads of 64 KiB to
// 1 MiB from the page cache all ran within noise of each other, 1 KiB reads
// about a tenth slower. 128 KiB stays in the L2 cache and keeps the buffer
// small. One buffer per thread keeps Hash safe on several threads at once,
// and spares a tree of small files an allocation and release of 128 KiB a
// file (which also made the allocator consolidate its free lists).
constexpr std::size_t kReadBlock = 128 * 1024;

// libgcrypt must be initialised once before its first use from any thread;
// a function-local static gives exactly that, also under concurrent calls.
void InitGcrypt() {
  static const bool done = [] {
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
      gcry_check_version(nullptr);
      gcry_control(GCRYCTL_DISABLE_SECMEM, 0);  // digests of file content need no locked memory
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
    return true;
  }();
  (void)done;
}

struct MdClose {
  void operator()(gcry_md_hd_t h) const { gcry_md_close(h); }
};
using MdHandle = std::unique_ptr<std::remove_pointer_t<gcry_md_hd_t>, MdClose>;

}  // namespace

Expected<Digest> Hash(std::FILE* file, const StopCheck& stop) {
  InitGcrypt();
  gcry_md_hd_t raw = nullptr;
  if (const gcry_error_t err = gcry_md_open(&raw, GCRY_MD_SM3, 0); err != 0) {
    return Error{gcry_strerror(err)};
  }
  const MdHandle md(raw);

  // Not zeroed: fread fills what is digested, and clearing 128 KiB cost more
  // than digesting a small file.
  thread_local const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kReadBlock);
  for (;;) {
    if (stop && stop()) return Error{"digest given up"};
    errno = 0;
    const std::size_t n = std::fread(buffer.get(), 1, kReadBlock, file);
    const int read_errno = errno;
    gcry_md_write(md.get(), buffer.get(), n);
    if (n == kReadBlock) continue;
    if (std::ferror(file)) {
      return Error{std::strerror(read_errno != 0 ? read_errno : EIO)};
    }
    break;  // end of file
  }

  Digest digest;
  std::memcpy(digest.data(), gcry_md_read(md.get(), GCRY_MD_SM3), digest.size());
  return digest;
}

}  // namespace qm::digest
