#pragma once
// One signature record of the data file: the line "time TAB path TAB
// signature TAB". The data file owns this format; the commands build records
// and the data-file operations read them back.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qm::datafile {

struct Record {
  std::string time;  // "2006.01.02 15:04:05", local time
  std::string path;
  std::string signature;
};

// The record's line, without its line feed.
std::string FormatRecord(const Record& record);

// The record of a line with at least three TAB-separated fields; nothing
// for any other line.
std::optional<Record> ParseRecord(std::string_view line);

// The error for a path that a record cannot hold (a TAB, CR or LF would
// break its line), or nothing.
Status CheckRecordablePath(const std::string& path);

// The same for a signature the service returned; the text is that of a
// failed signing round trip.
Status CheckRecordableSignature(const std::string& signature);

}  // namespace qm::datafile
