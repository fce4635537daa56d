// The data-file operations against arbitrary file content, each compared
// with a plain model of the format: the lookup, the listing, the merge (whose
// output is fully determined here) and the prune. A merge or prune that
// cannot read the whole file must leave it byte for byte as it was.
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <optional>
#include <set>

#include "base/error.h"
#include "datafile/data_file.h"
#include "fuzz_support.h"
#include "line_model.h"

namespace {

using qm::fuzz::Fail;
using qm::fuzz::Fields;

std::string ReadBack(const std::string& path) {
  std::string content;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) content.append(buf, n);
    std::fclose(file);
  }
  return content;
}

// A line is a record when it has at least three fields.
bool IsRecord(const std::string& line) { return Fields(line).size() >= 3; }

void CheckLookup(const std::string& path, const qm::fuzz::ModelLines& model) {
  // The model's answer: the first record of each path; a blank line is the
  // record of the empty path with an empty signature.
  std::map<std::string, std::string> first;
  for (const std::string& line : model.lines) {
    if (line.empty()) first.try_emplace("", "");
    else if (IsRecord(line)) first.try_emplace(std::string(Fields(line)[1]), std::string(Fields(line)[2]));
  }
  std::vector<std::string> wanted{"/fuzz/absent"};
  for (const auto& [p, sig] : first) wanted.push_back(p);
  const auto lookup = qm::datafile::GetDataFromFile(path, wanted);
  if (!lookup) Fail("lookup failed: " + lookup.error().text);
  const std::vector<std::string> absent =
      first.count("/fuzz/absent") ? std::vector<std::string>{} : std::vector<std::string>{"/fuzz/absent"};
  if (lookup->unsigned_paths != absent) Fail("lookup reported the wrong unsigned paths");
  const auto* table = &lookup->records;
  if (table->size() != first.size()) Fail("lookup found " + std::to_string(table->size()) + " paths");
  for (const auto& [p, sig] : first) {
    const auto it = table->find(p);
    if (it == table->end() || it->second != sig) Fail("lookup gave the wrong signature for a path");
  }
}

void CheckListing(const std::string& path, const qm::fuzz::ModelLines& model) {
  std::vector<std::string> expected;
  for (const std::string& line : model.lines) {
    if (!line.empty() && IsRecord(line) && !Fields(line)[1].empty()) expected.emplace_back(Fields(line)[1]);
  }
  auto handle = qm::datafile::DataFileHandle::Open(path);
  if (!handle) Fail("open failed: " + handle.error().text);
  if (qm::datafile::GetAllSignedFile(*handle) != expected) Fail("listing differs from the model");
}

// Merges a new record for the first recorded path (if any) and one for a new
// path, and compares the result with the merge the format prescribes.
void CheckMerge(const std::string& path, const std::string& before, const qm::fuzz::ModelLines& model) {
  std::optional<std::string> known;
  for (const std::string& line : model.lines) {
    if (!line.empty() && IsRecord(line)) {
      known = std::string(Fields(line)[1]);
      break;
    }
  }
  const std::string fresh = "2026.01.01 00:00:00\t/fuzz/new\tNEW=\t";
  std::vector<qm::datafile::Record> records{*qm::datafile::ParseRecord(fresh)};
  std::string replacement;
  if (known && *known != "/fuzz/new") {
    replacement = "2026.01.01 00:00:00\t" + *known + "\tREPLACED=\t";
    records.push_back(*qm::datafile::ParseRecord(replacement));
  }
  try {
    qm::datafile::WriteToFile(path, records);
  } catch (const qm::Stop&) {
    if (model.complete) Fail("merge stopped on a file that reads to its end");
    if (ReadBack(path) != before) Fail("a refused merge changed the file");
    return;
  }
  if (!model.complete) Fail("merge rewrote a file it could not read to its end");

  std::string expected;
  std::set<std::string> placed;
  for (const std::string& line : model.lines) {
    if (line.empty()) continue;
    std::string out = line;
    if (IsRecord(line)) {
      const std::string p(Fields(line)[1]);
      if (!placed.count(p)) {
        if (p == "/fuzz/new") out = fresh, placed.insert(p);
        else if (known && p == *known && !replacement.empty()) out = replacement, placed.insert(p);
      }
    }
    expected += out + "\n";
  }
  if (!placed.count("/fuzz/new")) expected += fresh;
  expected += "\n";
  if (ReadBack(path) != expected) Fail("merge output differs from the model");
}

// Prunes and compares with the model: every line that stays, each with an
// LF, blank lines gone; the table holds the last record of each kept path.
void CheckPrune(const std::string& path, const std::string& before, const qm::fuzz::ModelLines& model) {
  auto handle = qm::datafile::DataFileHandle::Open(path);
  if (!handle) Fail("open failed: " + handle.error().text);
  const auto table = qm::datafile::GetSignedInfo(*handle).records;
  if (!model.complete) {
    if (table) Fail("prune rewrote a file it could not read to its end");
    if (ReadBack(path) != before) Fail("a refused prune changed the file");
    return;
  }
  if (!table) Fail("prune failed: " + table.error().text);
  std::string expected;
  std::map<std::string, std::string> last;
  for (const std::string& line : model.lines) {
    if (line.empty()) continue;
    if (IsRecord(line)) {
      const std::string p(Fields(line)[1]);
      // Only a path that is not there loses its record; one that cannot be
      // queried for another reason keeps it.
      struct stat st;
      const bool missing = p.empty() || (::lstat(p.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR));
      if (missing) continue;
      last[p] = std::string(Fields(line)[2]);
    }
    expected += line + "\n";
  }
  if (ReadBack(path) != expected) Fail("prune output differs from the model");
  if (table->size() != last.size()) Fail("prune table size differs from the model");
  for (const auto& [p, sig] : last) {
    const auto it = table->find(p);
    if (it == table->end() || it->second != sig) Fail("prune table differs from the model");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qm::fuzz::SilenceLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string before(qm::fuzz::AsText(data, size));
  const qm::fuzz::ModelLines model = qm::fuzz::SplitLines(before);
  const std::string path = qm::fuzz::WriteScratch("data.txt", before);

  CheckLookup(path, model);
  CheckListing(path, model);
  CheckMerge(path, before, model);

  qm::fuzz::WriteScratch("data.txt", before);
  CheckPrune(path, before, model);
  return 0;
}
