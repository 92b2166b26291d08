// The command line's own layout of the run's texts.
#include "cli/cli_host.h"

#include <gtest/gtest.h>

#include <QTranslator>
#include <string>

#include "i18n/language.h"
#include "run/run_texts.h"

namespace vesk {
namespace {

// The four kinds add up to the total (15 + 80 + 7 + 4 = 106), and the numbers have one to three
// digits, so a value column that was right-aligned or shifted would show in the expected text.
RunCounters SomeCounters() {
  RunCounters c;
  c.total_files = 106;
  c.copied_files = 12;
  c.overwritten_files = 3;
  c.error_files = 1;
  c.skin_files = 15;
  c.non_skin_files = 80;
  c.thumbnails = 7;
  c.banners = 4;
  return c;
}

// Values start two columns after the widest label, counted in terminal columns: the Japanese label
// of ten double-width characters puts them at column 22, the 14-letter "Non-skin files" at 16.
TEST(TerminalSummary, ColumnsByDisplayWidthInBothLanguages) {
  // The excluded line is joined on before the layout, so it must share the summary's value column;
  // the expected text has bare line feeds.
  const std::string summary =
      SummaryText(SomeCounters(), 2.5f) + kCrLf + ExcludedText(9);
  EXPECT_EQ(AlignedForTerminal(summary),
            "処理が終了しました。\n"
            "\n"
            "ファイル総数          106\n"
            "コピーしたファイル数  12\n"
            "上書き数              3\n"
            "エラー数              1\n"
            "\n"
            "肌色ファイル          15\n"
            "非肌色ファイル        80\n"
            "サムネイル            7\n"
            "バナー                4\n"
            "処理時間              2.5(s)\n"
            "除外した項目数        9\n");

  QTranslator english;
  ASSERT_TRUE(LoadCatalogue(Language::kEnglish, english));
  TranslateRunTexts(&english);
  const std::string english_summary =
      SummaryText(SomeCounters(), 2.5f) + kCrLf + ExcludedText(9);
  // The translator is a local of this test, so it must be unset before it is destroyed. The
  // English text is already built by then, and the layout works on that string alone.
  TranslateRunTexts(nullptr);
  EXPECT_EQ(AlignedForTerminal(english_summary),
            "The run has finished.\n"
            "\n"
            "Total files     106\n"
            "Files copied    12\n"
            "Overwritten     3\n"
            "Errors          1\n"
            "\n"
            "Skin files      15\n"
            "Non-skin files  80\n"
            "Thumbnails      7\n"
            "Banners         4\n"
            "Time taken      2.5(s)\n"
            "Items excluded  9\n");
}

TEST(TerminalSummary, DisplayWidth) {
  EXPECT_EQ(DisplayWidth(""), 0u);
  EXPECT_EQ(DisplayWidth("Errors"), 6u);
  EXPECT_EQ(DisplayWidth("エラー数"), 8u);
  EXPECT_EQ(DisplayWidth("ＡＢ"), 4u) << "full-width Latin";
  EXPECT_EQ(DisplayWidth("e\u0301"), 1u) << "a combining accent";
  // The literal is split because "\xffb" would be read as one hex escape.
  EXPECT_EQ(DisplayWidth("a\xff"
                         "b"),
            3u)
      << "a stray byte is a column";
}

// An empty answer counts as yes, and case is ignored.
TEST(OverwriteAnswers, EachLetterAndWord) {
  struct Case {
    const char* typed;
    OverwriteAnswer answer;
    bool for_rest;
  };
  const Case cases[] = {
      {"", OverwriteAnswer::kOverwrite, false},
      {"y", OverwriteAnswer::kOverwrite, false},
      {"YES", OverwriteAnswer::kOverwrite, false},
      {"n", OverwriteAnswer::kRename, false},
      {"No", OverwriteAnswer::kRename, false},
      {"a", OverwriteAnswer::kOverwrite, true},
      {"all", OverwriteAnswer::kOverwrite, true},
      {"o", OverwriteAnswer::kRename, true},
      {"none", OverwriteAnswer::kRename, true},
      {"q", OverwriteAnswer::kStop, false},
      {"quit", OverwriteAnswer::kStop, false},
  };
  for (const Case& c : cases) {
    const std::optional<OverwriteChoice> choice = ReadOverwriteChoice(c.typed);
    // Stops here on an empty optional, which the next lines would dereference.
    ASSERT_TRUE(choice) << c.typed;
    EXPECT_EQ(choice->answer, c.answer) << c.typed;
    EXPECT_EQ(choice->for_rest, c.for_rest) << c.typed;
  }
  // "yn" begins with a valid letter, so matching the first letter alone would wrongly accept it.
  for (const char* typed : {"maybe", "yn", "x"}) {
    EXPECT_FALSE(ReadOverwriteChoice(typed)) << typed;
  }
}

}  // namespace
}  // namespace vesk
