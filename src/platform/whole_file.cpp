// A file read whole, and a small file put in place whole, on every system,
// from the primitives the system files provide.
#include <cstdio>

#include "platform/platform.h"

namespace qm::platform {

Expected<std::string> ReadWholeFile(const std::string& path) {
  const auto failed = [&](const char* operation) {
    return Error{std::string(operation) + " " + path + ": " + LastErrorText()};
  };
  std::FILE* file = OpenFile(path, "rb");
  if (file == nullptr) return failed("open");
  // Read straight into the string, sized once for a file that keeps its
  // size while it is read; one byte more shows its end without a regrowth.
  const Expected<FileStamp> stamp = StampOf(file);
  std::string content(stamp ? static_cast<std::size_t>(stamp->size) + 1 : std::size_t{64 * 1024}, '\0');
  std::size_t used = 0;
  for (;;) {
    used += std::fread(content.data() + used, 1, content.size() - used, file);
    if (used < content.size()) break;  // the end, or an error
    content.resize(content.size() * 2);
  }
  content.resize(used);
  std::optional<Error> error;
  if (std::ferror(file) != 0) error = failed("read");
  std::fclose(file);
  if (error) return *error;
  return content;
}

Status WriteAndReplace(const std::string& temp, const std::string& path, std::string_view content,
                       std::optional<unsigned> mode) {
  const auto failed = [](const char* operation, const std::string& file, const std::string& reason) {
    return Error{std::string(operation) + " " + file + ": " + reason};
  };
  (void)RemoveFile(temp);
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
  if (std::fclose(file) != 0 && !error) error = failed("close", temp, LastErrorText());
  if (!error) {
    if (Status replaced = ReplaceFile(temp, path)) error = failed("rename", temp + " " + path, replaced->text);
  }
  if (!error) return std::nullopt;
  (void)RemoveFile(temp);
  return error;
}

}  // namespace qm::platform
