#include "cli/options.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace vesk {
namespace {

TEST(CommandLine, RangesAndBadOptionsAreRefused) {
  const std::vector<std::vector<std::string>> bad = {
      {"--permit", "4", "in", "out"},
      {"--permit", "21", "in", "out"},
      {"--determine=0", "in", "out"},
      {"--accuracy", "41", "in", "out"},
      {"--thumbnail", "301", "in", "out"},
      {"--banner", "14", "in", "out"},
      {"--banner", "3.0", "in", "out"},
      {"--jobs", "0", "in", "out"},
      {"--permit"},
      {"--frobnicate", "in", "out"},
      {"--dry-run=yes", "in", "out"},
      {"in"},
      {"in", "out", "more"},
      {"--judge"},
      {"--report", "", "in", "out"},
  };
  for (const auto& args : bad) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_FALSE(ParseCommandLine(args).error.empty()) << joined;
  }
}

TEST(CommandLine, OptionsOverTheBaseSettings) {
  const ParsedCommandLine p = ParseCommandLine({"--permit",
                                                "5",
                                                "--determine=20",
                                                "--accuracy",
                                                "1",
                                                "--thumbnail",
                                                "300",
                                                "--banner",
                                                "50",
                                                "--no-skin-check",
                                                "--no-banner-check",
                                                "--no-thumbnail-check",
                                                "--move-non-skin",
                                                "--delete-source",
                                                "--confirm-overwrite",
                                                "--dry-run",
                                                "--quiet",
                                                "--jobs",
                                                "3",
                                                "--report",
                                                "-",
                                                "--",
                                                "-in",
                                                "out"});
  ASSERT_EQ(p.error, "");
  const CliOptions& o = p.options;
  EXPECT_EQ(o.mode, CliOptions::Mode::kBatch);
  EXPECT_EQ(o.operands, (std::vector<std::string>{"-in", "out"}));
  EXPECT_TRUE(o.dry_run);
  EXPECT_TRUE(o.quiet);
  EXPECT_EQ(o.jobs, 3);
  EXPECT_EQ(o.report, "-");
  RunSettings base;
  base.skin_check = 2;
  const RunSettings s = o.Apply(base);
  EXPECT_EQ(s.permit_level, 5);
  EXPECT_EQ(s.determine_level, 20);
  EXPECT_EQ(s.accuracy_level, 1);
  EXPECT_EQ(s.thumbnail_level, 300);
  EXPECT_EQ(s.banner_level, 50);
  EXPECT_EQ(s.skin_check, 0);
  EXPECT_EQ(s.banner_check, 0);
  EXPECT_EQ(s.thumbnail_check, 0);
  EXPECT_TRUE(s.move_non_skin);
  EXPECT_EQ(s.delete_source, 1);
  EXPECT_EQ(s.confirm_overwrite, 1);

  // Nothing named: the base stands as it is, greyed check boxes included.
  const RunSettings kept = ParseCommandLine({"in", "out"}).options.Apply(base);
  EXPECT_EQ(kept.skin_check, 2);
  EXPECT_EQ(kept.permit_level, 15);
}

TEST(CommandLine, JudgeAndStoredFolders) {
  ParsedCommandLine p = ParseCommandLine({"--judge", "a.jpg", "b.bmp"});
  EXPECT_EQ(p.error, "");
  EXPECT_EQ(p.options.mode, CliOptions::Mode::kJudge);
  EXPECT_EQ(p.options.operands.size(), 2u);
  p = ParseCommandLine({"--settings"});
  EXPECT_EQ(p.error, "") << "the stored folders are used";
  EXPECT_EQ(ParseCommandLine({"--help", "--bogus"}).options.mode,
            CliOptions::Mode::kHelp);
}

// The range the usage gives each option with a number is the one the
// parser takes: its ends accepted, one past either end refused.
TEST(CommandLine, TheUsageGivesTheRangesTheParserTakes) {
  const std::regex option_line(R"(^  (--[a-z-]+) (N|MB) )");
  const std::regex range(R"((\d+) to (\d+)|at least (\d+))");
  std::istringstream usage(UsageText());
  std::string line, name, help;
  int checked = 0;
  const auto check = [&] {
    std::smatch m;
    if (name.empty() || !std::regex_search(help, m, range)) return;
    const bool open_ended = m[3].matched;
    const int low = std::stoi(open_ended ? m[3].str() : m[1].str());
    SCOPED_TRACE(name + ": " + m[0].str());
    const auto error = [&](int value) {
      return ParseCommandLine({name, std::to_string(value), "in", "out"}).error;
    };
    EXPECT_EQ(error(low), "");
    EXPECT_NE(error(low - 1), "");
    if (!open_ended) {
      const int high = std::stoi(m[2].str());
      EXPECT_EQ(error(high), "");
      EXPECT_NE(error(high + 1), "");
    }
    ++checked;
  };
  while (std::getline(usage, line)) {
    std::smatch m;
    if (line.starts_with("  --")) {
      check();
      name = std::regex_search(line, m, option_line) ? m[1].str() : "";
      help = line;
    } else {
      help += " " + line;
    }
  }
  check();
  EXPECT_EQ(checked, 8) << "the five levels, --jobs, --memory-budget and "
                           "--journal-days";
}

}  // namespace
}  // namespace vesk
