// The pictures of one tree as the tuning window holds them: what one decode
// of each gave (its size, its sample count, its skin counts at every
// PermitLevel), the verdicts at the current settings worked out from those
// alone, the counts the main window's summary would show, and the order in
// which the grid shows them. Nothing here reads a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "classify/classify.h"
#include "classify/level_tally.h"
#include "fileutil/excludes.h"
#include "fileutil/folder_tree.h"
#include "picture/formats.h"
#include "picture/picture.h"

namespace vesk::tune {

// What one decode of a picture file gave.
struct PictureData {
  bool loaded = false;            // the size and the counts are valid
  bool embedded_preview = false;  // see LoadedPicture::embedded_preview
  int64_t file_bytes = -1;
  int64_t width = 0;
  int64_t height = 0;
  int accuracy_level = 0;  // the grid step the counts were made at
  int64_t samples = 0;
  LevelCounts skin{};                 // at PermitLevel 5..20
  std::optional<Failure> load_error;  // when the file gave no picture
};

// One picture file of the tree, in the run's order.
struct TunePicture {
  int32_t folder = 0;   // index into the folder list
  std::string name;     // the file name's bytes
  bool judged = false;  // the pass has reached it
  PictureData data;
};

// A picture's verdict as the grid shows it.
enum class Shown : uint8_t {
  kPending,  // not reached by the pass (yet)
  kSkin,
  kNonSkin,
  kThumbnail,
  kBanner,
  kUnchecked,
  kError,
};

// The verdict at one set of settings.
struct Judgement {
  Shown shown = Shown::kPending;
  bool result = false;          // what the run selects as skin-coloured
  int32_t share_permille = -1;  // -1 when the skin test did not run
  int32_t error_number = 0;     // kError: the number the run counts
};

// The main window's summary counts, for the pictures judged so far.
struct VerdictCounts {
  int64_t total_files = 0;  // every ordinary file of the listed folders
  int64_t error_files = 0;  // pictures in error and folders not listed
  int64_t skin_files = 0;
  int64_t non_skin_files = 0;
  int64_t thumbnails = 0;
  int64_t banners = 0;
  int64_t unchecked = 0;  // the skin test off: neither of the two above
  int64_t pending = 0;    // pictures not judged yet
  friend bool operator==(const VerdictCounts&, const VerdictCounts&) = default;
};

// The listing of a tree: its folders and every picture file, in the order a
// run visits them.
struct TreeListing {
  std::filesystem::path target;
  FolderList folders;
  std::vector<TunePicture> pictures;
  int64_t total_files = 0;    // ordinary files of every listed folder
  int64_t folder_errors = 0;  // folders that could not be listed
};

// Lists `target` as a run does: ListFolderTree, then the ordinary files of
// each folder, the picture names among them. Throws VeskError when the
// target is missing (53) or no folder (76).
TreeListing ListTree(const std::filesystem::path& target);

// What the window reads of a tree, as vesk-cli's --formats, --exclude and
// --exclude-junk say it: chosen once, at the program's start, for every
// listing and every load.
struct Collection {
  FormatSet formats = FormatSet::Default();
  Excludes excludes;
  // The limits a load of this collection's pictures takes.
  LoadLimits Limits() const {
    LoadLimits limits;
    limits.kinds = formats.Kinds();
    return limits;
  }
};
void UseCollection(Collection collection);
const Collection& CurrentCollection();

// The verdict of one picture at `settings`, as the run would make it from
// the same decode: the same Classification and errors as ClassifyPicture,
// at the grid step the picture's counts were made at.
Judgement JudgePicture(const TunePicture& picture,
                       const ClassifySettings& settings);

// Marks a user has put on pictures.
enum class Mark : uint8_t { kNone, kSkin, kNotSkin };

// Whether the verdict goes against the mark: a picture marked skin that the
// run would not select as skin-coloured, or one marked not skin that it
// would. A picture in error is never selected.
bool MarkIsWrong(Mark mark, const Judgement& judgement);

enum class SortKey { kName, kShare, kDoubt };

// Which pictures the grid shows.
enum class Filter {
  kAll,
  kSkin,
  kNonSkin,
  kThumbnail,
  kBanner,
  kError,
  kPending,
  kMarked,
  kWrongMarks,
};

// The judged pictures of a tree with their verdicts at the current settings.
class JudgedList {
 public:
  JudgedList() = default;
  explicit JudgedList(TreeListing listing);

  const TreeListing& listing() const { return listing_; }
  int64_t size() const { return static_cast<int64_t>(pictures().size()); }
  const std::vector<TunePicture>& pictures() const { return listing_.pictures; }
  const TunePicture& picture(int64_t i) const {
    return listing_.pictures[static_cast<size_t>(i)];
  }
  const Judgement& judgement(int64_t i) const {
    return judgements_[static_cast<size_t>(i)];
  }
  const std::vector<Judgement>& judgements() const { return judgements_; }
  Mark mark(int64_t i) const { return marks_[static_cast<size_t>(i)]; }
  const ClassifySettings& settings() const { return settings_; }

  // The picture's full path and its path below the target ("a/b.jpg").
  std::filesystem::path Path(int64_t i) const;
  std::string RelativePath(int64_t i) const;

  // Takes the outcome of the pass for picture `i` and judges it at the
  // current settings.
  void SetData(int64_t i, PictureData data);
  // Every picture back to not judged (a new pass at another step).
  void ClearData();

  // Judges every picture at `settings` without reading a file.
  void Rejudge(const ClassifySettings& settings);

  void SetMark(int64_t i, Mark mark);

  // The summary counts of what is judged so far.
  const VerdictCounts& counts() const { return counts_; }
  // Marks in all, and marks the current verdicts go against.
  int64_t marked() const { return marked_; }
  int64_t wrong_marks() const { return wrong_marks_; }

  // The pictures the grid shows, in the order it shows them.
  std::vector<int32_t> ViewOrder(SortKey key, Filter filter) const;

 private:
  void Count(int64_t i, int sign);

  TreeListing listing_;
  std::vector<Judgement> judgements_;
  std::vector<Mark> marks_;
  ClassifySettings settings_;
  VerdictCounts counts_;
  int64_t marked_ = 0;
  int64_t wrong_marks_ = 0;
};

}  // namespace vesk::tune
