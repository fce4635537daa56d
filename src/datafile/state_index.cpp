#include "datafile/state_index.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "base/line_reader.h"
#include "datafile/record_line.h"
#include "datafile/replace.h"
#include "logging/logger.h"

namespace qm::datafile {

namespace {

constexpr std::string_view kHeader = "quillmark-state 1";
constexpr std::string_view kEnd = "end ";

template <class T>
bool ParseNumber(std::string_view text, T* value) {
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, *value);
  return error == std::errc() && at == end && !text.empty();
}

// The next TAB-separated field of `line`, or nullopt at its end.
std::optional<std::string_view> NextField(std::string_view& line) {
  const std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  const std::string_view field = line.substr(0, tab);
  line.remove_prefix(tab + 1);
  return field;
}

std::optional<IndexEntry> ParseEntry(std::string_view line) {
  IndexEntry entry;
  std::optional<std::string_view> fields[6];
  for (auto& field : fields) {
    field = NextField(line);
    if (!field) return std::nullopt;
  }
  if (!ParseNumber(*fields[0], &entry.stamp.size) || !ParseNumber(*fields[1], &entry.stamp.modified_ns) ||
      !ParseNumber(*fields[2], &entry.stamp.volume) || !ParseNumber(*fields[3], &entry.stamp.file_id)) {
    return std::nullopt;
  }
  if (fields[4]->empty() || fields[5]->size() != 16 || line.empty()) return std::nullopt;
  entry.digest = *fields[4];
  entry.signature_mark = *fields[5];
  entry.path = line;
  return entry;
}

class ClosingFile {
 public:
  explicit ClosingFile(std::FILE* file) : file_(file) {}
  ~ClosingFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  ClosingFile(const ClosingFile&) = delete;
  ClosingFile& operator=(const ClosingFile&) = delete;
  std::FILE* get() const { return file_; }

 private:
  std::FILE* file_;
};

}  // namespace

std::string IndexPath(const std::string& data_path) { return data_path + ".state"; }

std::string SignatureMark(std::string_view signature) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : signature) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

Index ReadIndex(const std::string& data_path) {
  ClosingFile file(platform::OpenFile(IndexPath(data_path), "rb"));
  if (file.get() == nullptr) return {};
  LineReader reader(file.get(), internal::kReadBuffer);
  std::string_view line;
  if (reader.Next(line) != LineReader::Result::kLine || line != kHeader) return {};
  Index index;
  LineReader::Result result;
  while ((result = reader.Next(line)) == LineReader::Result::kLine) {
    if (line.substr(0, kEnd.size()) == kEnd) {
      std::size_t count = 0;
      // Nothing may follow the end line: a longer file is no index we wrote.
      if (!ParseNumber(line.substr(kEnd.size()), &count) || count != index.size() ||
          reader.Next(line) != LineReader::Result::kEnd) {
        return {};
      }
      return index;
    }
    std::optional<IndexEntry> entry = ParseEntry(line);
    if (!entry) return {};
    const std::string path = entry->path;
    // Written from a table, the index names a path once.
    if (!index.emplace(path, std::move(*entry)).second) return {};
  }
  return {};  // no end line: cut short, or unreadable
}

std::string FormatIndex(const Index& entries) {
  std::vector<const IndexEntry*> sorted;
  sorted.reserve(entries.size());
  for (const auto& [path, entry] : entries) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](const IndexEntry* a, const IndexEntry* b) { return a->path < b->path; });
  std::string out(kHeader);
  out.push_back('\n');
  for (const IndexEntry* entry : sorted) {
    out.append(std::to_string(entry->stamp.size)).push_back('\t');
    out.append(std::to_string(entry->stamp.modified_ns)).push_back('\t');
    out.append(std::to_string(entry->stamp.volume)).push_back('\t');
    out.append(std::to_string(entry->stamp.file_id)).push_back('\t');
    out.append(entry->digest).push_back('\t');
    out.append(entry->signature_mark).push_back('\t');
    out.append(entry->path).push_back('\n');
  }
  out.append(kEnd).append(std::to_string(entries.size())).push_back('\n');
  return out;
}

Status UpdateIndex(const std::string& data_path, const std::vector<IndexEntry>& added,
                   const std::vector<std::string>& removed) {
  Index index = ReadIndex(data_path);
  for (const std::string& path : removed) index.erase(path);
  for (const IndexEntry& entry : added) index.insert_or_assign(entry.path, entry);
  // Made again from the data file's runs at any time: an old temporary file
  // holds nothing worth keeping.
  internal::Replacement out(IndexPath(data_path), internal::Replacement::Leftovers::kRemove);
  if (!out.error().empty()) return Error{out.error()};
  out.Append(FormatIndex(index));
  const std::string error = out.Commit(platform::FilePermissions(data_path, 0600));
  if (!error.empty()) return Error{error};
  return std::nullopt;
}

void KeepIndexInStep(const std::string& data_path, const std::vector<IndexEntry>& added,
                     const std::vector<std::string>& removed) {
  if (Status error = UpdateIndex(data_path, added, removed)) logging::LogError({"签名状态索引写入失败：", *error});
}

RecordTable ReadRecordsQuietly(const std::string& data_path) {
  ClosingFile file(platform::OpenFile(data_path, "rb"));
  if (file.get() == nullptr) return {};
  RecordTable records;
  LineReader reader(file.get(), internal::kReadBuffer);
  std::string_view line;
  LineReader::Result result;
  while ((result = reader.Next(line)) == LineReader::Result::kLine) {
    internal::RecordFields fields;
    if (line.empty() || !internal::SplitRecord(line, &fields)) continue;
    records.try_emplace(std::string(fields.path), fields.signature());
  }
  if (result != LineReader::Result::kEnd) return {};
  return records;
}

}  // namespace qm::datafile
