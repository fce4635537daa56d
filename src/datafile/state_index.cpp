/*
 * Reads, rewrites and queries the text index of signature states kept beside the data file.
 * ParseIndex checks the header line, splits each row into views of the text it was given, demands
 * strictly ascending paths and a closing count that matches. UpdateIndex sorts and deduplicates
 * the new entries, merges them with the old rows in one pass, and commits the result through a
 * Replacement. KnownFiles reads the index and then the data file once, and either collects the
 * recorded paths or marks each row current or stale by the signature hash of its path's first
 * record.
 */
#include "datafile/state_index.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "base/fnv1a.h"
#include "base/line_reader.h"
#include "datafile/record_line.h"
#include "datafile/replace.h"
#include "logging/logger.h"

namespace qm::datafile {

namespace {

constexpr std::string_view kHeader = "quillmark-state 1";
constexpr std::string_view kEnd = "end ";

template <class T>
bool ParseNumber(std::string_view text, T* value, int base = 10) {
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, *value, base);
  // The whole text must be consumed, so "12x" fails: from_chars stops at 'x' and `at` is not
  // `end`.
  return error == std::errc() && at == end && !text.empty();
}

// The next TAB-separated field of `line`, or nullopt at its end.
std::optional<std::string_view> NextField(std::string_view& line) {
  const std::size_t tab = line.find('\t');
  // The path after the sixth TAB has no tab of its own to end it, so ParseRow takes it from what
  // is left of `line`.
  if (tab == std::string_view::npos) return std::nullopt;
  const std::string_view field = line.substr(0, tab);
  line.remove_prefix(tab + 1);
  return field;
}

bool ParseRow(std::string_view line, IndexRow* row) {
  row->line = line;
  // Six fields precede the path, so the path is everything after the sixth TAB, tabs and blanks
  // included.
  std::optional<std::string_view> fields[6];
  for (auto& field : fields) {
    field = NextField(line);
    if (!field) return false;
  }
  if (!ParseNumber(*fields[0], &row->stamp.size) || !ParseNumber(*fields[1], &row->stamp.modified_ns) ||
      !ParseNumber(*fields[2], &row->stamp.volume) || !ParseNumber(*fields[3], &row->stamp.file_id) ||
      fields[5]->size() != 16 || !ParseNumber(*fields[5], &row->mark, 16)) {
    return false;
  }
  // A row with an empty digest or an empty path is damaged.
  if (fields[4]->empty() || line.empty()) return false;
  row->digest = *fields[4];
  row->path = line;
  return true;
}

// The next line of `text`, without its line feed and a CR before it.
std::optional<std::string_view> NextLine(std::string_view& text) {
  if (text.empty()) return std::nullopt;
  const std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  // A last line without a line feed takes the rest of the text.
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  // CRLF line ends read the same as LF.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

void AppendEntry(internal::Replacement& out, const IndexEntry& entry) {
  std::string line;
  // Fields go out in the order ParseRow reads them, so a written line parses back to the same
  // entry.
  line.append(std::to_string(entry.stamp.size)).push_back('\t');
  line.append(std::to_string(entry.stamp.modified_ns)).push_back('\t');
  line.append(std::to_string(entry.stamp.volume)).push_back('\t');
  line.append(std::to_string(entry.stamp.file_id)).push_back('\t');
  line.append(entry.digest).push_back('\t');
  line.append(entry.signature_mark).push_back('\t');
  line.append(entry.path).push_back('\n');
  out.Append(line);
}

}  // namespace

std::string IndexPath(const std::string& data_path) { return data_path + ".state"; }

std::uint64_t SignatureHash(std::string_view signature) { return Fnv1a64(signature); }

std::string SignatureMark(std::string_view signature) {
  char text[17];
  // Zero-padded lowercase hex: a hash of 0xab gives "00000000000000ab"; the 17th byte holds the
  // terminating NUL.
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(SignatureHash(signature)));
  return text;
}

std::optional<std::vector<IndexRow>> ParseIndex(std::string_view text) {
  // Empty text gives nullopt, which never equals the header, so it counts as damaged.
  if (NextLine(text) != kHeader) return std::nullopt;
  std::vector<IndexRow> rows;
  // The number of line feeds bounds the number of rows.
  rows.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
  while (const std::optional<std::string_view> line = NextLine(text)) {
    // Any line starting "end " ends the rows; for three rows it must read "end 3".
    if (line->substr(0, kEnd.size()) == kEnd) {
      std::size_t count = 0;
      // Nothing may follow the end line: a longer file is no index we wrote.
      if (!ParseNumber(line->substr(kEnd.size()), &count) || count != rows.size() || !text.empty()) {
        return std::nullopt;
      }
      return rows;
    }
    IndexRow row;
    // Written from a table in path order: each path once, in ascending order.
    if (!ParseRow(*line, &row) || (!rows.empty() && !(rows.back().path < row.path))) return std::nullopt;
    rows.push_back(row);
  }
  return std::nullopt;  // no end line: cut short
}

Status UpdateIndex(const std::string& data_path, const std::vector<IndexEntry>& added,
                   const std::vector<std::string>& removed) {
  // The new entries in path order, the later of a path winning.
  std::vector<const IndexEntry*> adds;
  adds.reserve(added.size());
  for (const IndexEntry& entry : added) adds.push_back(&entry);
  // stable_sort keeps the caller's order among equal paths, so the replacement below keeps the
  // later one: added [b1, a, b2] sorts to [a, b1, b2] and leaves [a, b2].
  std::stable_sort(adds.begin(), adds.end(),
                   [](const IndexEntry* a, const IndexEntry* b) { return a->path < b->path; });
  std::vector<const IndexEntry*> unique;
  unique.reserve(adds.size());
  for (const IndexEntry* entry : adds) {
    if (!unique.empty() && unique.back()->path == entry->path) {
      unique.back() = entry;
    } else {
      unique.push_back(entry);
    }
  }
  // Views into `removed`, which outlives this call.
  const std::unordered_set<std::string_view> dropped(removed.begin(), removed.end());

  // A damaged or missing index is begun anew.
  const Expected<std::string> text = platform::ReadWholeFile(IndexPath(data_path));
  std::optional<std::vector<IndexRow>> rows;
  // The rows point into *text, which lives until the function returns.
  if (text) rows = ParseIndex(*text);
  if (!rows) rows.emplace();

  // Made again from the data file's runs at any time: an old temporary file
  // holds nothing worth keeping.
  internal::Replacement out(IndexPath(data_path), internal::Replacement::Leftovers::kRemove);
  if (!out.error().empty()) return Error{out.error()};
  out.Append(kHeader);
  out.Append('\n');
  // Both in path order: one merging pass keeps the file in path order.
  std::size_t count = 0;
  auto next_add = unique.begin();
  for (const IndexRow& row : *rows) {
    // New paths that sort before this row are written first, keeping path order.
    for (; next_add != unique.end() && (*next_add)->path < row.path; ++next_add, ++count) AppendEntry(out, **next_add);
    // An added entry replaces the row of its path even when that path is also in `removed`.
    if (next_add != unique.end() && (*next_add)->path == row.path) {
      AppendEntry(out, **next_add++);
      ++count;
    } else if (dropped.count(row.path) == 0) {
      out.Append(row.line);
      out.Append('\n');
      ++count;
    }
  }
  // Added paths past the last old row, including removed paths that were also added.
  for (; next_add != unique.end(); ++next_add, ++count) AppendEntry(out, **next_add);
  out.Append(kEnd);
  // `count` has been incremented for every row written, so it matches the check ParseIndex makes
  // on the end line.
  out.Append(std::to_string(count));
  out.Append('\n');
  // The index takes the data file's permissions, with 0600 as the fallback passed in.
  const std::string error = out.Commit(platform::FilePermissions(data_path, 0600));
  if (!error.empty()) return Error{error};
  return std::nullopt;
}

void KeepIndexInStep(const std::string& data_path, const std::vector<IndexEntry>& added,
                     const std::vector<std::string>& removed) {
  if (Status error = UpdateIndex(data_path, added, removed)) logging::LogError({"签名状态索引写入失败：", *error});
}

KnownFiles::KnownFiles(const std::string& data_path, Scope scope) {
  // Only kCurrentEntries reads the index; kRecords needs the data file alone.
  if (scope == Scope::kCurrentEntries) {
    Expected<std::string> text = platform::ReadWholeFile(IndexPath(data_path));
    if (!text) return;
    index_text_ = std::move(*text);
    const std::optional<std::vector<IndexRow>> rows = ParseIndex(index_text_);
    // A damaged index leaves indexed_ empty, so Current answers null for every path.
    if (!rows) return;
    indexed_.reserve(rows->size());
    // Keys are views into index_text_, a member, so they live as long as the object.
    for (const IndexRow& row : *rows) indexed_.emplace(row.path, Indexed{row});
  }
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::OpenFile(data_path, "rb"), &std::fclose);
  // A data file that does not open means nothing is known, even for a sound index.
  if (file == nullptr) {
    indexed_.clear();
    return;
  }
  LineReader reader(file.get(), internal::kReadBuffer);
  std::string_view line;
  LineReader::Result result;
  while ((result = reader.Next(line)) == LineReader::Result::kLine) {
    internal::RecordFields fields;
    if (line.empty() || !internal::SplitRecord(line, &fields)) continue;
    if (scope == Scope::kRecords) {
      // A path recorded several times is kept once.
      if (recorded_.count(fields.path) != 0) continue;
      // The line goes with the reader's buffer: the path is kept in the arena.
      char* kept = static_cast<char*>(arena_.allocate(fields.path.size(), 1));
      std::copy(fields.path.begin(), fields.path.end(), kept);
      recorded_.emplace(kept, fields.path.size());
      continue;
    }
    const auto found = indexed_.find(fields.path);
    // Only a path's first record decides; once set, the state is no longer kNoRecord and later
    // records pass by.
    if (found == indexed_.end() || found->second.state != Indexed::State::kNoRecord) continue;
    // A record signed again while the key was off, or by hand, is not the
    // one the entry describes.
    found->second.state = SignatureHash(fields.signature()) == found->second.row.mark ? Indexed::State::kCurrent
                                                                                      : Indexed::State::kStale;
  }
  // A read that ends in an error rather than at the end of the file discards both tables.
  if (result != LineReader::Result::kEnd) {
    recorded_.clear();
    indexed_.clear();
  }
}

const IndexRow* KnownFiles::Current(std::string_view path) const {
  const auto found = indexed_.find(path);
  // A stale row, or one with no record in the data file, answers null.
  if (found == indexed_.end() || found->second.state != Indexed::State::kCurrent) return nullptr;
  return &found->second.row;
}

}  // namespace qm::datafile
