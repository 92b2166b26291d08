/*
 * Lists the picture files of a tree and keeps a verdict, a mark and running totals for them.
 * ListTree produces the listing a JudgedList is built from; SetData then brings in each picture's
 * decoded counts, and Rejudge works all verdicts out again when the settings change, from those
 * counts alone. Pictures, judgements and marks are parallel vectors under one index, in listing
 * order, and ViewOrder returns such indexes instead of moving anything. Nothing here locks, so
 * changes and reads must not overlap between threads.
 */
#include "tune/judged_list.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "picture/formats.h"

namespace vesk::tune {

namespace {

Collection& TheCollection() {
  // Built on first use, so it is ready whatever the order in which other statics are set up.
  // Without a call of UseCollection the defaults apply.
  static Collection collection;
  return collection;
}

}  // namespace

void UseCollection(Collection collection) {
  // Changes the object that references from CurrentCollection() already point to, so it has to run
  // before a listing or load begins.
  TheCollection() = std::move(collection);
}

const Collection& CurrentCollection() { return TheCollection(); }

TreeListing ListTree(const std::filesystem::path& target) {
  TreeListing out;
  out.target = target;
  const Collection& collection = CurrentCollection();
  FolderSkip skip;
  if (!collection.excludes.empty()) {
    skip = [&](const std::string& relative, const std::string& name) {
      return collection.excludes.Matches(relative, name);
    };
  }
  // This is the last folder's index, not a count: 0 means the target alone, and a negative value
  // means it was not found.
  const int64_t highest = ListFolderTree(target, out.folders, skip);
  if (highest < 0) {
    throw VeskError(err::kFileNotFound, "Folder not found: " + target.string());
  }
  for (int64_t f = 0; f <= highest; ++f) {
    std::vector<std::string> names;
    try {
      names = ListOrdinaryFiles(WithTrailingSeparator(out.folders[f]));
    } catch (const VeskError&) {
      // The run counts such a folder as one error when it reaches it.
      ++out.folder_errors;
      continue;
    }
    if (!collection.excludes.empty()) {
      std::string relative = out.folders.Path(f).native();
      // Cuts the target's path off the folder's. With "/pics/" as target, "/pics/a/b/" becomes
      // "a/b/", the trailing slash being dropped and one put back. For the target itself nothing
      // remains, and names are matched bare.
      relative.erase(
          0, std::min(relative.size(), out.folders.Path(0).native().size()));
      while (!relative.empty() && relative.back() == '/') relative.pop_back();
      if (!relative.empty()) relative += '/';
      std::erase_if(names, [&](const std::string& name) {
        return collection.excludes.Matches(relative + name, name);
      });
    }
    // Counted after the excludes but before the test for picture names, so the total covers other
    // ordinary files too.
    out.total_files += static_cast<int64_t>(names.size());
    for (std::string& name : names) {
      if (!IsPictureName(name, collection.formats)) continue;
      TunePicture picture;
      picture.folder = static_cast<int32_t>(f);
      picture.name = std::move(name);
      out.pictures.push_back(std::move(picture));
    }
  }
  return out;
}

Judgement JudgePicture(const TunePicture& picture,
                       const ClassifySettings& settings) {
  Judgement out;
  // Has to come before the test of `loaded`: ClearData resets both flags, and a waiting picture
  // would otherwise show as an error.
  if (!picture.judged) return out;
  const PictureData& d = picture.data;
  if (!d.loaded) {
    out.shown = Shown::kError;
    out.error_number = d.load_error ? d.load_error->number : err::kNoPicture;
    return out;
  }
  try {
    // The counts hold the grid of the step they were made at; until a new
    // pass has made them at another step, the verdicts stay those of that
    // step rather than failing on the grid's size.
    ClassifySettings at_step = settings;
    if (d.accuracy_level > 0) at_step.accuracy_level = d.accuracy_level;
    const Classification c =
        ClassifyPicture(at_step, d.width, d.height, d.samples, d.skin);
    // Taken for every verdict, so thumbnails, banners and unchecked pictures carry their selection
    // too. Their share stays at -1, which ViewOrder relies on.
    out.result = c.result;
    switch (c.verdict) {
      case Verdict::kBanner:
        out.shown = Shown::kBanner;
        break;
      case Verdict::kThumbnail:
        out.shown = Shown::kThumbnail;
        break;
      case Verdict::kUnchecked:
        out.shown = Shown::kUnchecked;
        break;
      case Verdict::kSkin:
        out.shown = Shown::kSkin;
        out.share_permille = static_cast<int32_t>(c.share_permille);
        break;
      case Verdict::kNonSkin:
        out.shown = Shown::kNonSkin;
        out.share_permille = static_cast<int32_t>(c.share_permille);
        break;
    }
  } catch (const VeskError& e) {
    // ClassifyPicture threw before the result was taken, so it stays false. Exceptions other than
    // VeskError pass on to the caller.
    out.shown = Shown::kError;
    out.error_number = e.number();
  }
  return out;
}

bool MarkIsWrong(Mark mark, const Judgement& judgement) {
  const bool selected = judgement.shown != Shown::kError && judgement.result;
  switch (mark) {
    case Mark::kNone:
      return false;
    case Mark::kSkin:
      // A pending picture also has result false, so without this test each skin mark would count
      // as wrong until the pass got there. A picture in error does count against a skin mark.
      return judgement.shown != Shown::kPending && !selected;
    case Mark::kNotSkin:
      return selected;
  }
  return false;
}

// The sizes are read from listing_, which is declared first and so initialised first; the
// parameter has been moved from by then. Everything starts pending and unmarked, so the counts are
// set directly.
JudgedList::JudgedList(TreeListing listing)
    : listing_(std::move(listing)),
      judgements_(listing_.pictures.size()),
      marks_(listing_.pictures.size(), Mark::kNone) {
  counts_.total_files = listing_.total_files;
  counts_.error_files = listing_.folder_errors;
  counts_.pending = size();
}

std::filesystem::path JudgedList::Path(int64_t i) const {
  const TunePicture& p = picture(i);
  return WithTrailingSeparator(listing_.folders[p.folder]) / p.name;
}

std::string JudgedList::RelativePath(int64_t i) const {
  std::string full = Path(i).string();
  // Folder 0 is the target. With "/pics/" as base, "/pics/a/b.jpg" gives "a/b.jpg"; a path that
  // does not begin with the base is returned whole.
  const std::string base = listing_.folders.size() > 0
                               ? listing_.folders[0].string()
                               : std::string();
  if (!base.empty() && full.compare(0, base.size(), base) == 0) {
    return full.substr(base.size());
  }
  return full;
}

// Adds (+1) or takes away (-1) what picture `i` contributes to the totals, going by its judgement
// and mark as they stand now. A change therefore needs -1 before it and +1 after it, or the wrong
// total is reduced.
void JudgedList::Count(int64_t i, int sign) {
  const Judgement& j = judgements_[static_cast<size_t>(i)];
  switch (j.shown) {
    case Shown::kPending:
      counts_.pending += sign;
      break;
    case Shown::kSkin:
      counts_.skin_files += sign;
      break;
    case Shown::kNonSkin:
      counts_.non_skin_files += sign;
      break;
    case Shown::kThumbnail:
      counts_.thumbnails += sign;
      break;
    case Shown::kBanner:
      counts_.banners += sign;
      break;
    case Shown::kUnchecked:
      counts_.unchecked += sign;
      break;
    case Shown::kError:
      counts_.error_files += sign;
      break;
  }
  const Mark m = marks_[static_cast<size_t>(i)];
  if (m != Mark::kNone) {
    marked_ += sign;
    if (MarkIsWrong(m, j)) wrong_marks_ += sign;
  }
}

void JudgedList::SetData(int64_t i, PictureData data) {
  // Takes the old verdict out while it is still stored. For a pending picture that turns out skin,
  // `pending` drops by one here and `skin_files` rises by one at the end.
  Count(i, -1);
  TunePicture& p = listing_.pictures[static_cast<size_t>(i)];
  p.judged = true;
  p.data = std::move(data);
  judgements_[static_cast<size_t>(i)] = JudgePicture(p, settings_);
  Count(i, +1);
}

void JudgedList::ClearData() {
  for (TunePicture& p : listing_.pictures) {
    p.judged = false;
    p.data = PictureData();
  }
  // Rebuilds all totals from zero, so the loop above needs no Count calls. The marks are kept.
  Rejudge(settings_);
}

void JudgedList::Rejudge(const ClassifySettings& settings) {
  settings_ = settings;
  counts_ = VerdictCounts();
  // These two come from the listing and not from the pictures' verdicts, so the reset has to put
  // them back before errors are added on top.
  counts_.total_files = listing_.total_files;
  counts_.error_files = listing_.folder_errors;
  marked_ = 0;
  wrong_marks_ = 0;
  // Each verdict is a lookup of the count at the level and the run's own
  // ClassifyPicture on it: tens of nanoseconds a picture, no file read.
  for (int64_t i = 0; i < size(); ++i) {
    judgements_[static_cast<size_t>(i)] = JudgePicture(picture(i), settings);
    Count(i, +1);
  }
}

void JudgedList::SetMark(int64_t i, Mark mark) {
  // The verdict stays, so its total goes down and up again; what changes is the number of marks
  // and of wrong marks.
  Count(i, -1);
  marks_[static_cast<size_t>(i)] = mark;
  Count(i, +1);
}

namespace {

// Unchecked pictures have no filter of their own: they appear under kAll, or through their marks.
bool Passes(Filter filter, const Judgement& j, Mark m) {
  switch (filter) {
    case Filter::kAll:
      return true;
    case Filter::kSkin:
      return j.shown == Shown::kSkin;
    case Filter::kNonSkin:
      return j.shown == Shown::kNonSkin;
    case Filter::kThumbnail:
      return j.shown == Shown::kThumbnail;
    case Filter::kBanner:
      return j.shown == Shown::kBanner;
    case Filter::kError:
      return j.shown == Shown::kError;
    case Filter::kPending:
      return j.shown == Shown::kPending;
    case Filter::kMarked:
      return m != Mark::kNone;
    case Filter::kWrongMarks:
      return MarkIsWrong(m, j);
  }
  return true;
}

}  // namespace

std::vector<int32_t> JudgedList::ViewOrder(SortKey key, Filter filter) const {
  std::vector<int32_t> order;
  order.reserve(static_cast<size_t>(size()));
  if (key == SortKey::kName) {
    // The run's order is name order within each folder, folders depth
    // first: the pictures are held in it.
    for (int64_t i = 0; i < size(); ++i) {
      if (Passes(filter, judgement(i), mark(i))) {
        order.push_back(static_cast<int32_t>(i));
      }
    }
    return order;
  }
  // One 64-bit key a picture, the sort key above its index, so that equal
  // keys keep the run's order and the sort compares plain integers.
  std::vector<uint64_t> keyed;
  keyed.reserve(static_cast<size_t>(size()));
  // The level in permille, like the shares: level 35 gives 350.
  const int64_t threshold = int64_t{settings_.determine_level} * 10;
  for (int64_t i = 0; i < size(); ++i) {
    const Judgement& j = judgement(i);
    if (!Passes(filter, j, mark(i))) continue;
    uint64_t k;
    if (j.share_permille < 0) {
      // Shares give keys of at most 1000, far below this value.
      k = 0xFFFFF;  // no share: after every picture that has one
    } else if (key == SortKey::kShare) {
      // Turned round so that an ascending sort puts the highest share first: 800 gives 200 and 300
      // gives 700. The cap at 1000 keeps the unsigned subtraction from wrapping.
      k = 1000 - static_cast<uint64_t>(std::min(j.share_permille, 1000));
    } else {
      // The distance from the threshold, so the closest calls come first: at 350, a share of 340
      // gives 10 and one of 900 gives 550.
      k = static_cast<uint64_t>(std::abs(j.share_permille - threshold));
    }
    keyed.push_back((k << 32) | static_cast<uint64_t>(i));
  }
  std::sort(keyed.begin(), keyed.end());
  // The low 32 bits are the picture's index; the sort key above them has done its work.
  for (uint64_t k : keyed)
    order.push_back(static_cast<int32_t>(k & 0xFFFFFFFF));
  return order;
}

}  // namespace vesk::tune
