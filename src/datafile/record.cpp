/*
 * Builds and reads the TAB-separated record line and refuses paths or signatures that would break
 * it. Each of the three fields is followed by a TAB, and reading goes through SplitRecord.
 */
#include "datafile/record.h"

#include "datafile/record_line.h"

namespace qm::datafile {

namespace {

bool BreaksTheLine(std::string_view text) { return text.find_first_of("\t\r\n") != std::string_view::npos; }

}  // namespace

std::string FormatRecord(const Record& record) {
  std::string line;
  line.reserve(record.time.size() + record.path.size() + record.signature.size() + 3);
  // The signature also ends with a TAB, so signature() stops there. For example, time "t", path
  // "p" and signature "s" give "t\tp\ts\t".
  line.append(record.time).append("\t").append(record.path).append("\t").append(record.signature).append("\t");
  return line;
}

std::optional<Record> ParseRecord(std::string_view line) {
  internal::RecordFields fields;
  if (!internal::SplitRecord(line, &fields)) return std::nullopt;
  // The time is the text before the first TAB, and SplitRecord has already shown that a TAB is
  // there.
  return Record{std::string(line.substr(0, line.find('\t'))), std::string(fields.path),
                std::string(fields.signature())};
}

Status CheckRecordablePath(const std::string& path) {
  if (!BreaksTheLine(path)) return std::nullopt;
  return Error{path + " 路径含有制表符或换行符，无法记录"};
}

Status CheckRecordableSignature(const std::string& signature) {
  if (!BreaksTheLine(signature)) return std::nullopt;
  return Error{"获取签名数据失败，签名数据含有非法字符"};
}

}  // namespace qm::datafile
