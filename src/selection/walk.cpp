#include <algorithm>
#include <string_view>

#include "logging/logger.h"
#include "platform/platform.h"
#include "selection/matcher.h"
#include "selection/path_clean.h"
#include "selection/selection.h"

namespace qm::selection {
namespace {

constexpr std::string_view kInvalidExpression = "匹配符有误,无法匹配到文件";

using platform::DirListing;
using platform::EntryKind;

// One directory on the way down: its entries in visiting order and how far
// the walk has got through them.
struct Level {
  DirListing listing;
  std::size_t next = 0;
  std::size_t prefix_size = 0;  // the length of "<directory path><separator>"
};

// A depth-first walk without recursion. It keeps one path buffer and one
// listing per depth, both reused, so a large tree costs an allocation only
// for the paths it selects.
class Walker {
 public:
  explicit Walker(const std::vector<std::string>& expressions)
      : matcher_(expressions), separator_(platform::PathSeparator()) {}

  // Walks `root`; returns "" or the text of the error that stopped the walk.
  std::string Walk(const std::string& root) {
    const Expected<EntryKind> kind = platform::LinkKind(root);
    if (!kind) return kind.error().text;
    if (*kind != EntryKind::kDirectory) return Consider(root);

    std::string error;
    if (error = Descend(root); !error.empty()) return error;
    // The entries' paths are cleaned as a whole; cleaning the root once with
    // a stand-in name gives the same text to put before every name.
    path_ = CleanPath(root + separator_ + "x", separator_);
    path_.pop_back();
    levels_[0].prefix_size = path_.size();

    while (depth_ > 0) {
      Level& level = levels_[depth_ - 1];
      if (level.next == level.listing.entries.size()) {
        --depth_;
        continue;
      }
      const DirListing::Entry& entry = level.listing.entries[level.next++];
      path_.resize(level.prefix_size);
      path_.append(level.listing.Name(entry));
      EntryKind entry_kind = entry.kind;
      if (entry_kind == EntryKind::kUnknown) {
        const Expected<EntryKind> linked = platform::LinkKind(path_);
        if (!linked) return linked.error().text;
        entry_kind = *linked;
      }
      if (entry_kind == EntryKind::kDirectory) {
        if (error = Descend(path_); !error.empty()) return error;
        path_.push_back(separator_);
        levels_[depth_ - 1].prefix_size = path_.size();
      } else if (error = Consider(path_); !error.empty()) {
        return error;
      }
    }
    return "";
  }

  std::vector<std::string>& selected() { return selected_; }

 private:
  // Lists `dir` into the next level down, in byte-wise name order.
  std::string Descend(const std::string& dir) {
    if (depth_ == levels_.size()) levels_.emplace_back();
    Level& level = levels_[depth_];
    if (Status error = platform::ReadDirectory(dir, &level.listing)) return error->text;
    const DirListing& listing = level.listing;
    std::sort(level.listing.entries.begin(), level.listing.entries.end(),
              [&listing](const DirListing::Entry& a, const DirListing::Entry& b) {
                return listing.Name(a) < listing.Name(b);  // compares bytes as unsigned
              });
    level.next = 0;
    ++depth_;
    return "";
  }

  // Selects a file (or anything else that is no directory) when it matches.
  std::string Consider(const std::string& path) {
    switch (matcher_.Test(path)) {
      case PathMatcher::Result::kMatch: selected_.push_back(path); break;
      case PathMatcher::Result::kNoMatch: break;
      case PathMatcher::Result::kInvalidExpression: return std::string(kInvalidExpression);
    }
    return "";
  }

  PathMatcher matcher_;
  const char separator_;
  std::string path_;
  std::vector<Level> levels_;
  std::size_t depth_ = 0;
  std::vector<std::string> selected_;
};

}  // namespace

std::vector<std::string> GetFileList(const std::string& root, const std::vector<std::string>& expressions) {
  Walker walker(expressions);
  const std::string error = walker.Walk(root);
  if (!error.empty()) logging::PlainLog(error);
  return std::move(walker.selected());
}

}  // namespace qm::selection
