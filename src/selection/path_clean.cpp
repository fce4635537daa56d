#include "selection/path_clean.h"

namespace qm::selection {

std::string CleanPath(std::string_view path, char separator) {
  const bool backslashes = separator == '\\';
  const auto is_sep = [&](char c) { return c == separator || (backslashes && c == '/'); };

  std::string out;
  out.reserve(path.size() + 1);
  if (backslashes && path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
    out.append(path.substr(0, 2));
    path.remove_prefix(2);
  }
  const std::size_t volume = out.size();
  const bool rooted = !path.empty() && is_sep(path[0]);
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
  if (out.size() == volume) out.push_back('.');
  return out;
}

}  // namespace qm::selection
