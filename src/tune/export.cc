/*
 * Turns the judged pictures of a list into report text, as JSON Lines, as CSV, or as JSON Lines
 * with a marked PNG written for the pictures the skin test ran on. The three exporters share one
 * path: they walk the given indexes in their order, pass over pictures not judged yet, have
 * ReportOf build the fields, and then add what their own format needs. The verdicts come from the
 * judgements the list already holds. Only ExportExplained reads the picture files again, because
 * drawing needs the pixels and not just the stored counts.
 */
#include "tune/export.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "base/text.h"
#include "cli/json_report.h"
#include "explain/sample_marks.h"

namespace vesk::tune {
namespace {

const char* MarkName(Mark mark) {
  switch (mark) {
    case Mark::kSkin:
      return "skin";
    case Mark::kNotSkin:
      return "nonskin";
    case Mark::kNone:
      break;
  }
  return "";
}

// A text field of CSV: UTF-8 (a byte of a name that is not valid UTF-8
// becomes U+FFFD, as in the JSON report), in double quotes, quotes doubled.
std::string CsvText(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8SequenceLength(text, i);
    // A length of 0 means no valid sequence starts at this byte. Only that one byte is replaced
    // and skipped, so reading resumes at the very next byte and intact characters after it
    // survive.
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    // In valid UTF-8 the quote's byte value occurs only as a character of its own, so longer
    // sequences need no check. The text a"b comes out as "a""b".
    if (length == 1 && text[i] == '"') out += '"';
    out.append(text, i, length);
    i += length;
  }
  return out + "\"";
}

// An unset value becomes an empty field, which keeps "not measured" apart from a measured 0.
std::string Number(const std::optional<int64_t>& v) {
  return v ? std::to_string(*v) : std::string();
}

// The report's verdict of the one shown.
PictureVerdict VerdictOf(Shown shown) {
  switch (shown) {
    case Shown::kPending:
      break;
    case Shown::kSkin:
      return PictureVerdict::kSkin;
    case Shown::kNonSkin:
      return PictureVerdict::kNonSkin;
    case Shown::kThumbnail:
      return PictureVerdict::kThumbnail;
    case Shown::kBanner:
      return PictureVerdict::kBanner;
    case Shown::kUnchecked:
      return PictureVerdict::kUnchecked;
    case Shown::kError:
      return PictureVerdict::kError;
  }
  return PictureVerdict::kNone;
}

}  // namespace

// Copies the list's stored judgement into a report entry, leaving unset what was not measured.
// Callers check `judged` first: a pending picture has result false, so with `move_non_skin` it
// would come out as selected.
EntryReport ReportOf(const JudgedList& list, int64_t i, bool move_non_skin,
                     bool marks_first) {
  const TunePicture& p = list.picture(i);
  const Judgement& j = list.judgement(i);
  EntryReport r;
  r.path = list.Path(i);
  r.verdict = VerdictOf(j.shown);
  if (p.data.loaded) {
    r.width = p.data.width;
    r.height = p.data.height;
  }
  if (j.shown == Shown::kError) {
    r.error_number = j.error_number;
    if (p.data.load_error) {
      r.error_message = p.data.load_error->message;
    } else {
      // A verdict that fails at these settings (a size the rule divides
      // by): the message is the verdict's own.
      try {
        // Repeats the judging only to get the exception's text, since the Judgement keeps just the
        // number. The step has to be the one the counts were made at, as in JudgePicture, or the
        // sample count would not fit the grid.
        ClassifySettings at_step = list.settings();
        at_step.accuracy_level = p.data.accuracy_level;
        ClassifyPicture(at_step, p.data.width, p.data.height, p.data.samples,
                        p.data.skin);
      } catch (const std::exception& e) {
        r.error_message = e.what();
      }
    }
    // Leaves before the mark is looked at, so a picture in error stays an error with `selected`
    // unset, even with `marks_first`.
    return r;
  }
  if (j.shown == Shown::kSkin || j.shown == Shown::kNonSkin) {
    r.samples = p.data.samples;
    // The array starts at the lowest PermitLevel: with levels 5 to 20, level 12 is read from index
    // 7.
    r.skin_samples =
        p.data.skin[list.settings().permit_level - kLowestPermitLevel];
    r.share_permille = j.share_permille;
  }
  bool result = j.result;
  // The mark replaces verdict and result but not the measurements. A thumbnail marked skin is
  // reported as skin and still has no samples or share.
  if (marks_first && list.mark(i) != Mark::kNone) {
    result = list.mark(i) == Mark::kSkin;
    r.verdict = result ? PictureVerdict::kSkin : PictureVerdict::kNonSkin;
    r.verdict_from = "mark";
  }
  r.selected = move_non_skin ? !result : result;
  return r;
}

std::string ExportJsonLines(const JudgedList& list,
                            const std::vector<int32_t>& order,
                            bool move_non_skin, bool marks_first) {
  std::string out;
  for (const int32_t i : order) {
    if (!list.picture(i).judged) continue;
    const EntryReport r = ReportOf(list, i, move_non_skin, marks_first);
    std::string line = ReportLine(r);
    // Relies on ReportLine ending in the brace with no newline after it, and on at least one field
    // standing before it, because each addition below starts with a comma. The brace is put back
    // when the line is appended.
    line.pop_back();  // the closing brace
    if (r.skin_samples) {
      line += ", \"skin_samples_by_permit_level\": [";
      for (int k = 0; k < kPermitLevelCount; ++k) {
        if (k > 0) line += ", ";
        line += std::to_string(list.picture(i).data.skin[k]);
      }
      line += "]";
    }
    if (list.mark(i) != Mark::kNone) {
      line += ", \"mark\": ";
      line += JsonString(MarkName(list.mark(i)));
    }
    out += line + "}\n";
  }
  return out;
}

std::string ExportCsv(const JudgedList& list, const std::vector<int32_t>& order,
                      bool move_non_skin, bool marks_first) {
  std::string out =
      "path,verdict,width,height,samples,skin_samples,share_permille,"
      "selected,error_number,error_message,mark";
  // One column for each level, after the eleven fixed ones. The row loop below writes
  // kPermitLevelCount values, so the two ranges have to stay equal.
  for (int level = kLowestPermitLevel; level <= kHighestPermitLevel; ++level) {
    out += ",skin_samples_at_permit_" + std::to_string(level);
  }
  out += "\r\n";
  for (const int32_t i : order) {
    if (!list.picture(i).judged) continue;
    const EntryReport r = ReportOf(list, i, move_non_skin, marks_first);
    // The fields follow the header's order by hand, so a new column has to be added in both
    // places. Path and error message hold free text and are quoted.
    out += CsvText(r.path.string()) + "," + VerdictText(r.verdict) + "," +
           Number(r.width) + "," + Number(r.height) + "," + Number(r.samples) +
           "," + Number(r.skin_samples) + "," + Number(r.share_permille) + "," +
           (r.selected ? (*r.selected ? "true" : "false") : "") + "," +
           (r.error_number ? std::to_string(*r.error_number) : "") + "," +
           (r.error_number ? CsvText(r.error_message) : "") + "," +
           MarkName(list.mark(i));
    for (int k = 0; k < kPermitLevelCount; ++k) {
      // The comma is written even without a count, so that each row has as many fields as the
      // header.
      out += ",";
      if (r.skin_samples) out += std::to_string(list.picture(i).data.skin[k]);
    }
    out += "\r\n";
  }
  return out;
}

namespace {

// As vesk-cli --explain: small enough to look through many, large enough
// that each point's dot can be seen.
constexpr int kExplainSide = 512;
constexpr int kExplainLargestCell = 12;

}  // namespace

std::string ExportExplained(const JudgedList& list,
                            const std::vector<int32_t>& pictures,
                            const std::filesystem::path& folder,
                            bool move_non_skin) {
  std::string out;
  size_t ordinal = 0;
  for (const int32_t i : pictures) {
    // Counted before the skip below, so the number is the picture's place in `pictures`. If the
    // second is not judged, the third still gets 0003.
    ++ordinal;
    if (!list.picture(i).judged) continue;
    const EntryReport r = ReportOf(list, i, move_non_skin);
    std::string line = ReportLine(r);
    if (r.skin_samples) {
      char number[24];
      // Four digits are a minimum: 12 gives "0012-" and 12345 gives "12345-". The longest 64-bit
      // value takes 20 digits, which with the dash and the final null fits the 24 bytes.
      std::snprintf(number, sizeof number, "%04zu-", ordinal);
      const std::filesystem::path png =
          folder / (number + list.picture(i).name + ".png");
      std::vector<std::pair<std::string, std::string>> fields = {
          {"threshold_permille",
           std::to_string(int64_t{list.settings().determine_level} * 10)}};
      // A failure is kept to its own picture: the line gets "explain_error" and the loop goes on.
      try {
        const LoadedPicture held =
            LoadPicture(list.Path(i), list.picture(i).data.accuracy_level,
                        CurrentCollection().Limits());
        const SampleGrid grid = GridOf(held, true);
        WritePng(DrawSampleMarks(
                     grid, list.settings().permit_level,
                     CellSideFor(grid, kExplainSide, kExplainLargestCell)),
                 png);
        // Added only once WritePng has returned, so a line does not name a PNG whose writing
        // threw.
        fields.emplace_back("explain", JsonString(png.native()));
      } catch (const std::exception& e) {
        fields.emplace_back("explain_error", JsonString(e.what()));
      }
      line = WithFields(std::move(line), fields);
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace vesk::tune
