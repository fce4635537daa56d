#pragma once
// A plain model of how list files and the data file are split into lines,
// written from the file format rather than from the reader, so that the
// fuzz targets can compare the real readers against it.

#include <string>
#include <string_view>
#include <vector>

namespace qm::fuzz {

struct ModelLines {
  std::vector<std::string> lines;  // CR before the line end dropped
  bool complete = true;            // false: reading stopped at an over-long line
};

// Lines end at LF (a last line may lack it) and hold at most 65,535 bytes
// before it, a CR before the LF counted; the reading stops at a longer line.
inline ModelLines SplitLines(std::string_view text) {
  constexpr std::size_t kMaxLine = 65535;
  ModelLines model;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t lf = text.find('\n', pos);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() > kMaxLine) {
      model.complete = false;
      break;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    model.lines.emplace_back(line);
  }
  return model;
}

// The fields of `line` cut at every TAB.
inline std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string_view::npos; start = tab + 1) {
    fields.push_back(line.substr(start, tab - start));
  }
  fields.push_back(line.substr(start));
  return fields;
}

}  // namespace qm::fuzz
