/*
 * Checks the text of a report line, first for one string and then for a whole entry. JsonString is
 * tried alone on escapes and malformed UTF-8. ReportLine is then given entries filled in by hand,
 * with no picture read, and its result is compared as a whole string. A change in field order,
 * spacing or the set of fields therefore fails here.
 */
#include "cli/json_report.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(JsonString, EscapesAndInvalidBytes) {
  // A malformed sequence gives one U+FFFD per byte, not one per sequence: the three bytes ED A0 80
  // give three. The literals around \xff and \xBD are split before the b because b is a hex digit
  // and would be read into the escape.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\tnl\ncr\r", "\"tab\\tnl\\ncr\\r\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
      {"写真/é.jpg", "\"写真/é.jpg\""},
      {"\U0001F600", "\"\U0001F600\""},
      // Each byte outside valid UTF-8 becomes one U+FFFD.
      {"a\xff"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},                  // cut short
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // overlong
      {"\xED\xA0\x80",
       "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
      {"\xF4\x90\x80\x80",
       "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // past
                                                                 // U+10FFFF
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(JsonString(in), out) << in;
  }
}

TEST(ReportLine, FieldsInOrderAndOnlyThoseThatApply) {
  EntryReport r;
  r.path = "/in/a.jpg";
  r.verdict = PictureVerdict::kSkin;
  r.width = 640;
  r.height = 480;
  // These numbers agree with each other: a point at every tenth pixel gives 64 x 48 = 3072
  // samples, and 400 of them are 130.2 permille, cut to 130.
  r.samples = 3072;
  r.skin_samples = 400;
  r.share_permille = 130;
  r.selected = true;
  r.action = PictureAction::kCopied;
  r.target = "/out/a.jpg";
  // The judge tests cut the path out by position, from the ninth character to the first comma,
  // space and quote, so path must stay first and the spacing as it is here.
  EXPECT_EQ(ReportLine(r),
            "{\"path\": \"/in/a.jpg\", \"verdict\": \"skin\", \"width\": 640, "
            "\"height\": 480, \"samples\": 3072, \"skin_samples\": 400, "
            "\"share_permille\": 130, \"selected\": true, \"action\": "
            "\"copied\", \"target\": \"/out/a.jpg\"}");
  // Size, counts and selected are not set here, and the line omits them instead of printing 0 or
  // false.
  EntryReport e;
  e.path = "/in/b.jpg";
  e.verdict = PictureVerdict::kError;
  e.action = PictureAction::kError;
  e.error_number = 481;
  e.error_message = "no picture";
  EXPECT_EQ(ReportLine(e),
            "{\"path\": \"/in/b.jpg\", \"verdict\": \"error\", \"action\": "
            "\"error\", \"error_number\": 481, \"error_message\": \"no "
            "picture\"}");
  // A camera RAW file is judged on its preview, and says so.
  EntryReport p;
  p.path = "/in/c.dng";
  p.verdict = PictureVerdict::kNonSkin;
  p.width = 6000;
  p.height = 4000;
  p.source = "embedded preview";
  EXPECT_EQ(ReportLine(p),
            "{\"path\": \"/in/c.dng\", \"verdict\": \"nonskin\", \"width\": "
            "6000, \"height\": 4000, \"source\": \"embedded preview\"}");
}

// Every verdict and action by the name its report line gives it; none
// for kNone, which leaves the field out.
TEST(ReportLine, NamesOfEveryVerdictAndAction) {
  const std::pair<PictureVerdict, const char*> verdicts[] = {
      {PictureVerdict::kBanner, "banner"},
      {PictureVerdict::kThumbnail, "thumbnail"},
      {PictureVerdict::kUnchecked, "unchecked"},
      {PictureVerdict::kSkin, "skin"},
      {PictureVerdict::kNonSkin, "nonskin"},
      {PictureVerdict::kError, "error"},
  };
  for (const auto& [verdict, name] : verdicts) {
    // A new entry each round keeps the line down to the path and the one name under test.
    EntryReport r;
    r.path = "/a";
    r.verdict = verdict;
    EXPECT_EQ(ReportLine(r),
              "{\"path\": \"/a\", \"verdict\": \"" + std::string(name) + "\"}");
  }
  const std::pair<PictureAction, const char*> actions[] = {
      {PictureAction::kCopied, "copied"},
      {PictureAction::kOverwritten, "overwritten"},
      {PictureAction::kSameFolder, "same-folder"},
      {PictureAction::kNotSelected, "not-selected"},
      {PictureAction::kError, "error"},
      {PictureAction::kWouldCopy, "would-copy"},
      {PictureAction::kWouldOverwrite, "would-overwrite"},
  };
  for (const auto& [action, name] : actions) {
    EntryReport r;
    r.path = "/a";
    r.action = action;
    EXPECT_EQ(ReportLine(r),
              "{\"path\": \"/a\", \"action\": \"" + std::string(name) + "\"}");
  }
  // The path is written even when nothing else is set.
  EntryReport none;
  none.path = "/a";
  EXPECT_EQ(ReportLine(none), "{\"path\": \"/a\"}");
}

// The readable field loses the byte E9 to U+FFFD, so a second field right after it keeps the name
// recoverable. There E9 becomes %E9, and the name's own % becomes %25 so that it can't be taken
// for an escape.
TEST(ReportLine, NameThatIsNotUtf8KeepsItsBytes) {
  EntryReport r;
  r.path = "/in/caf\xe9 100%.jpg";
  r.action = PictureAction::kCopied;
  r.target = "/out/caf\xe9 100%.jpg";
  EXPECT_EQ(ReportLine(r),
            "{\"path\": \"/in/caf\xEF\xBF\xBD 100%.jpg\", "
            "\"path_bytes\": \"/in/caf%E9 100%25.jpg\", \"action\": "
            "\"copied\", \"target\": \"/out/caf\xEF\xBF\xBD 100%.jpg\", "
            "\"target_bytes\": \"/out/caf%E9 100%25.jpg\"}");
}

}  // namespace
}  // namespace vesk
