#include "selection/path_clean.h"

namespace qm::selection {

std::string CleanPath(std::string_view path, char separator) {
  const bool backslashes = separator == '\\';
  const auto is_sep = [&](char c) { return c == separator || (backslashes && c == '/'); };

  std::string out;
  out.reserve(path.size() + 1);
  // The volume stays in front as it is: "\\server\share" and the long forms
  // "\\?\c:" and "\\?\UNC\server\share" as much as "c:". Cleaning "\\x" to
  // "\x" would name another file on the current drive.
  bool unc_root = false;
  if (backslashes && path.size() > 2 && is_sep(path[0]) && is_sep(path[1]) && !is_sep(path[2])) {
    const auto element = [&](std::size_t from) {
      std::size_t end = from;
      while (end < path.size() && !is_sep(path[end])) ++end;
      return end;
    };
    const auto append = [&](std::size_t from, std::size_t to) {
      out.push_back(separator);
      out.append(path.substr(from, to - from));
    };
    out.push_back(separator);
    std::size_t end = element(2);
    append(2, end);  // the server, or "?" / "." of a long path
    const std::string_view first = path.substr(2, end - 2);
    std::size_t elements = 1;  // of the share after the server
    if (first == "?" || first == ".") {
      const std::size_t next = end + 1;
      const std::size_t next_end = next < path.size() ? element(next) : next;
      const std::string_view second = next < path.size() ? path.substr(next, next_end - next) : std::string_view{};
      const bool unc = second.size() == 3 && (second[0] == 'U' || second[0] == 'u') &&
                       (second[1] == 'N' || second[1] == 'n') && (second[2] == 'C' || second[2] == 'c');
      elements = unc ? 3 : 1;  // "UNC\server\share", or the drive
    }
    for (std::size_t i = 0; i < elements && end < path.size(); ++i) {
      const std::size_t from = end + 1;
      if (from >= path.size() || is_sep(path[from])) break;
      end = element(from);
      append(from, end);
    }
    path.remove_prefix(end);
    unc_root = true;
  } else if (backslashes && path.size() >= 2 && path[1] == ':' &&
             ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
    out.append(path.substr(0, 2));
    path.remove_prefix(2);
  }
  const std::size_t volume = out.size();
  // Below a share there is only the share's root.
  const bool rooted = unc_root || (!path.empty() && is_sep(path[0]));
  if (rooted) out.push_back(separator);
  const std::size_t start = out.size();  // what ".." may never remove lies before this
  std::size_t dotdot = start;            // nor what a leading run of ".." built

  const std::size_t n = path.size();
  for (std::size_t r = 0; r < n;) {
    if (is_sep(path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || is_sep(path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || is_sep(path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        std::size_t w = out.size() - 1;
        while (w > dotdot && !is_sep(out[w])) --w;
        out.resize(w);
      } else if (!rooted) {
        if (out.size() > start) out.push_back(separator);
        out += "..";
        dotdot = out.size();
      }
    } else {
      if (out.size() > start) out.push_back(separator);
      for (; r < n && !is_sep(path[r]); ++r) out.push_back(path[r]);
    }
  }
  if (out.size() == volume) out.push_back(unc_root ? separator : '.');
  return out;
}

}  // namespace qm::selection
