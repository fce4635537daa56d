// GetDataFromFile: the recorded signatures of the files a verify command names.
#include <cstdio>
#include <string_view>
#include <unordered_set>

#include "base/line_reader.h"
#include "datafile/data_file.h"
#include "datafile/path_filter.h"
#include "datafile/record_line.h"
#include "logging/logger.h"
#include "platform/platform.h"

namespace qm::datafile {

namespace {

// The requested paths that found no record, in the order requested.
std::vector<std::string> Unsigned(const std::vector<std::string>& paths, std::unordered_set<std::string_view>& wanted) {
  std::vector<std::string> missing;
  if (wanted.empty()) return missing;
  missing.reserve(wanted.size());
  for (const std::string& path : paths) {
    if (wanted.erase(path) == 0) continue;  // found, or taken already
    missing.push_back(path);
  }
  return missing;
}

}  // namespace

Expected<Lookup> GetDataFromFile(const std::string& path, const std::vector<std::string>& paths) {
  // Keyed by views into `paths`: a file line is copied only when it is
  // wanted, and the filter spares most lines the hash lookup.
  std::unordered_set<std::string_view> wanted(paths.begin(), paths.end());
  internal::PathFilter filter(wanted.size());
  for (const std::string_view p : wanted) filter.Add(p);

  std::FILE* file = platform::OpenFile(path, "rb");
  if (file == nullptr) {
    const Error error{internal::SystemErrorText("open", path)};
    logging::LogError({"打开data文件失败", error});
    return error;
  }

  RecordTable table;
  table.reserve(wanted.size());
  LineReader reader(file, internal::kReadBuffer);
  std::string_view line;
  // A line over the limit or a read error ends the reading quietly; the
  // lines before it still count.
  while (!wanted.empty() && reader.Next(line) == LineReader::Result::kLine) {
    internal::RecordFields fields;  // a blank line is the record "" -> ""
    if (!line.empty() && !internal::SplitRecord(line, &fields)) continue;
    if (!filter.MayContain(fields.path)) continue;
    const auto it = wanted.find(fields.path);
    if (it == wanted.end()) continue;  // not asked for, or an earlier record counted
    table.emplace(std::string(fields.path), std::string(fields.signature()));
    wanted.erase(it);
  }
  std::fclose(file);  // read only: a failed close loses nothing

  std::vector<std::string> missing = Unsigned(paths, wanted);
  return Lookup{std::move(table), std::move(missing)};
}

std::string UnsignedText(const std::vector<std::string>& unsigned_paths) {
  if (unsigned_paths.empty()) return "";
  std::string text = "未签名文件" + std::to_string(unsigned_paths.size()) + "个:\n";
  for (const std::string& path : unsigned_paths) {
    text += path;
    text.push_back('\n');
  }
  return text;
}

}  // namespace qm::datafile
