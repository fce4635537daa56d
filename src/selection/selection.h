#pragma once
// Choosing the files of a batch: by walking a directory tree with regular
// expressions, or by reading a list file.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qm::selection {

// The expressions in `text`, split at every ";" with nothing trimmed: ""
// gives one empty expression, and so does each empty piece.
std::vector<std::string> SplitExpressions(std::string_view text);

// The files under `root` whose paths match one of `expressions`, in walk
// order: depth-first, each directory's entries in byte-wise name order,
// symbolic links treated as files and never followed, directories never
// selected. Paths below a directory root are cleaned lexically; a root that
// is no directory is its walk's only entry, in the form given. Never fails:
// a walk error, or an invalid expression that a file reaches, is written by
// the plain logger and the files selected before it are returned.
std::vector<std::string> GetFileList(const std::string& root, const std::vector<std::string>& expressions);

// The paths listed in the file `list_path`, one per non-empty line, each
// passed through platform::FormatWindowsPath, in file order with duplicates
// kept. A file that cannot be opened is logged at error level and its error
// ("open <path>: <system text>") returned. A read error or a line over
// LineReader::kMaxLine bytes ends the list: the paths before it are
// returned, and the list file's path + ",读取文件失败:" + the reason is logged
// at error level.
Expected<std::vector<std::string>> GetListFile(const std::string& list_path);

}  // namespace qm::selection
