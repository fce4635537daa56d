// WriteAndReplace: a small file put in place whole, on every system, from
// the primitives the system files provide.
#include <cstdio>

#include "platform/platform.h"

namespace qm::platform {

// Writes content to `temp`, optionally sets its mode, syncs, closes, and only then replaces `path`
// with it. On any failure it removes `temp` and returns the first error, so `path` never holds a
// partial write.
Status WriteAndReplace(const std::string& temp, const std::string& path, std::string_view content,
                       std::optional<unsigned> mode) {
  const auto failed = [](const char* operation, const std::string& file, const std::string& reason) {
    return Error{std::string(operation) + " " + file + ": " + reason};
  };
  (void)RemoveFile(temp);
  // "x" makes the open fail if `temp` already exists, which is why any leftover is removed first.
  std::FILE* file = OpenFile(temp, "wbx");
  if (file == nullptr) return failed("open", temp, LastErrorText());
  std::optional<Error> error;
  if (std::fwrite(content.data(), 1, content.size(), file) != content.size()) {
    error = failed("write", temp, LastErrorText());
  } else if (Status chmod = mode ? SetFilePermissions(file, *mode) : std::nullopt) {
    error = failed("chmod", temp, chmod->text);
  } else if (Status synced = SyncFile(file)) {
    error = failed("sync", temp, synced->text);
  }
  // A close failure is reported only when nothing failed earlier, so the first error wins.
  if (std::fclose(file) != 0 && !error) error = failed("close", temp, LastErrorText());
  if (!error) {
    if (Status replaced = ReplaceFile(temp, path)) error = failed("rename", temp + " " + path, replaced->text);
  }
  if (!error) return std::nullopt;
  (void)RemoveFile(temp);
  return error;
}

}  // namespace qm::platform
