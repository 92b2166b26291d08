/*
 * Feeds argument lists to the command-line parsers of vesk-cli and vesk-tune and checks the error,
 * mode, operands and options that come back. An empty error means the line was accepted. The level
 * options are checked after Apply has laid them over a RunSettings, where they are plain integers.
 * Two tests read the usage text back with regular expressions and hold the parsers to it, so the
 * indentation and the wording of ranges in the usage matter here.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace vesk {
namespace {

TEST(CommandLine, RangesAndBadOptionsAreRefused) {
  // The rows with a bad option value mostly carry both operands, so that the value alone can be
  // the cause of the refusal. A whole number may be a level or a count of the window's units,
  // tenths of which are levels: "--permit 3" is too low as level 3 and too high as 3.0, which is
  // level 30. "--banner 5.1" would be level 51, one past the end.
  const std::vector<std::vector<std::string>> bad = {
      {"--permit", "4", "in", "out"},
      {"--permit", "21", "in", "out"},
      {"--determine=0", "in", "out"},
      {"--accuracy", "41", "in", "out"},
      {"--thumbnail", "301", "in", "out"},
      {"--banner", "14", "in", "out"},
      {"--banner", "5.1", "in", "out"},
      {"--permit", "1.55", "in", "out"},
      {"--permit", ".5", "in", "out"},
      {"--permit", "3", "in", "out"},
      {"--banner", "6", "in", "out"},
      {"--jobs", "2.0", "in", "out"},
      {"-x", "in", "out"},
      {"-j", "0", "in", "out"},
      {"-j"},
      {"--formats", "png,tiffany", "in", "out"},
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
    // Only that there is an error is asked, not which one. EXPECT lets the loop go on, so the
    // joined arguments are needed to tell which row failed.
    EXPECT_FALSE(ParseCommandLine(args).error.empty()) << joined;
  }
}

// Every option here must reach its field, whether its value follows as the next argument or after
// "=". "-" is taken as the value of --report, and "--" ends the options, which is what lets "-in"
// be an operand.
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
  // A value that --no-skin-check has to replace with 0, and that must survive when no option names
  // it. The same base is applied to twice, so the first Apply must leave it unchanged.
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
  // The base never set this level, so 15 is RunSettings' own default coming through.
  EXPECT_EQ(kept.permit_level, 15);
}

TEST(CommandLine, JudgeAndStoredFolders) {
  ParsedCommandLine p = ParseCommandLine({"--judge", "a.jpg", "b.bmp"});
  EXPECT_EQ(p.error, "");
  EXPECT_EQ(p.options.mode, CliOptions::Mode::kJudge);
  EXPECT_EQ(p.options.operands.size(), 2u);
  // No operands are needed with --settings, though a lone "in" without it is refused.
  p = ParseCommandLine({"--settings"});
  EXPECT_EQ(p.error, "") << "the stored folders are used";
  // Asking for help wins over an unknown option later on the line.
  EXPECT_EQ(ParseCommandLine({"--help", "--bogus"}).options.mode,
            CliOptions::Mode::kHelp);
}

// The range the usage gives each option with a number is the one the
// parser takes: its ends accepted, one past either end refused.
TEST(CommandLine, TheUsageGivesTheRangesTheParserTakes) {
  // Matches only options whose value is shown as N or MB; group 1 is the long name, with or
  // without a short one before it.
  const std::regex option_line(R"(^  (?:-[a-zA-Z], )?(--[a-z-]+) (N|MB) )");
  // Groups 1 and 2 hold the ends of a closed range; group 3 holds the lone lower end of an open
  // one.
  const std::regex range(R"((\d+) to (\d+)|at least (\d+))");
  std::istringstream usage(UsageText());
  std::string line, name, help;
  int checked = 0;
  // Tests the option gathered so far in name and help. It returns quietly when there is no numeric
  // option or no range in its help, which is why the ones really tested are counted.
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
    // For a low end of 1 this tries 0; for a low end of 0 it passes "-1" as an argument of its
    // own, which must be refused too.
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
    // A new option starts here, so the previous one is checked before name and help are
    // overwritten. An option without a number leaves name empty, and check then skips it.
    if (line.starts_with("  -")) {
      check();
      name = std::regex_search(line, m, option_line) ? m[1].str() : "";
      help = line;
    } else {
      // Help may run over several lines; joining them with a space keeps a range that is broken
      // across two lines findable.
      help += " " + line;
    }
  }
  // The last option has no following one to trigger its check.
  check();
  // Without the count, a change in the usage's layout could make the expressions match nothing and
  // the test would still pass. A new numeric option with a range has to be counted here.
  EXPECT_EQ(checked, 8) << "the five levels, --jobs, --memory-budget and "
                           "--journal-days";
}

// The window's units, short names and bundles, and the format names.
TEST(CommandLine, WindowUnitsShortNamesAndFormatNames) {
  // The values expected after applying to default settings: 15, 30 and 0 jobs stand where the row
  // does not name the option.
  struct Case {
    std::vector<std::string> args;
    int permit, banner, jobs;
    bool dry_run, quiet;
  };
  // Units are multiplied by ten, so "1.5" is 15 and "--banner=5" is 50. "1.50" passes because its
  // second decimal is zero, while "1.55" is refused above. In "-nqj4" the j takes the rest of the
  // bundle as its value, and "-n" after "--" is an operand, so dry_run stays false.
  const Case cases[] = {
      {{"--permit", "1.5", "--banner", "3.0", "a", "b"},
       15,
       30,
       0,
       false,
       false},
      {{"--permit=0.5", "--banner=5", "a", "b"}, 5, 50, 0, false, false},
      {{"--permit", "2", "--banner", "1.50", "a", "b"},
       2 * 10,
       15,
       0,
       false,
       false},
      {{"-n", "-j", "4", "-q", "a", "b"}, 15, 30, 4, true, true},
      {{"-nqj4", "a", "b"}, 15, 30, 4, true, true},
      {{"-j8", "--", "-n", "b"}, 15, 30, 8, false, false},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    const ParsedCommandLine p = ParseCommandLine(c.args);
    ASSERT_EQ(p.error, "") << joined;
    const RunSettings s = p.options.Apply(RunSettings());
    EXPECT_EQ(s.permit_level, c.permit) << joined;
    EXPECT_EQ(s.banner_level, c.banner) << joined;
    EXPECT_EQ(p.options.jobs, c.jobs) << joined;
    EXPECT_EQ(p.options.dry_run, c.dry_run) << joined;
    EXPECT_EQ(p.options.quiet, c.quiet) << joined;
  }
  EXPECT_EQ(ParseCommandLine({"-h"}).options.mode, CliOptions::Mode::kHelp);
  EXPECT_EQ(ParseCommandLine({"-V"}).options.mode, CliOptions::Mode::kVersion);

  // A format's name reads all its extensions; an extension only itself.
  const std::pair<const char*, const char*> formats[] = {
      {"png,gif,webp,tiff,heif", "png,gif,webp,tif,tiff,heic,heif"},
      {"JPEG", "jpg,jpeg"},
      {"jpg, tif", "jpg,tif"},
      {"bmp,heic", "bmp,heic"},
  };
  // Names are read in any case and a space after the comma is dropped. "JPEG" names the format and
  // gives both extensions, whereas "jpg" gives only itself.
  for (const auto& [given, read] : formats) {
    const ParsedCommandLine p =
        ParseCommandLine({"--formats", given, "a", "b"});
    ASSERT_EQ(p.error, "") << given;
    EXPECT_EQ(p.options.formats.ToString(), read) << given;
  }
  const std::string bad =
      ParseCommandLine({"--formats", "png,tiffany", "a", "b"}).error;
  // The message must quote the refused name and also offer names that would be taken.
  for (const char* name : {"'tiffany'", "jpeg", "tiff", "heif", "tif"}) {
    EXPECT_NE(bad.find(name), std::string::npos) << name << " in " << bad;
  }
}

TEST(CommandLine, AnUnknownOptionGetsTheNearestName) {
  // A missing dash, two swapped letters and one letter too many are near enough for a suggestion.
  // For "--jbos=3" the value must not count in the comparison.
  const std::pair<const char*, const char*> cases[] = {
      {"--dryrun", "did you mean --dry-run?"},
      {"--jbos=3", "did you mean --jobs?"},
      {"--exclude-junks", "did you mean --exclude-junk?"},
      {"--confirm", "unknown option '--confirm'"},
      {"--frobnicate", "unknown option '--frobnicate'"},
  };
  for (const auto& [arg, said] : cases) {
    const std::string error = ParseCommandLine({arg, "a", "b"}).error;
    EXPECT_NE(error.find(said), std::string::npos) << arg << ": " << error;
  }
  EXPECT_EQ(ParseCommandLine({"--frobnicate", "a", "b"}).error.find("mean"),
            std::string::npos);
}

// vesk-tune reads its few options through the same table: what it takes
// is read as vesk-cli reads it, and vesk-cli's other options are unknown.
TEST(TuneCommandLine, TakesWhatIsReadAndOneFolder) {
  const ParsedCommandLine read = ParseTuneCommandLine(
      {"--formats=png,jpeg", "--exclude", "*.tmp", "--exclude-junk", "pics"});
  ASSERT_EQ(read.error, "");
  // "jpeg" stands for both extensions, so the expected set spells out jpg and jpeg.
  EXPECT_EQ(read.options.formats.Kinds(),
            FormatSet::Parse("png,jpg,jpeg")->Kinds());
  EXPECT_EQ(read.options.excludes, std::vector<std::string>{"*.tmp"});
  EXPECT_TRUE(read.options.exclude_junk);
  EXPECT_EQ(read.options.operands, std::vector<std::string>{"pics"});
  // The folder may be left out, but a second one is refused below.
  EXPECT_EQ(ParseTuneCommandLine({}).error, "");
  EXPECT_EQ(ParseTuneCommandLine({"-h"}).options.mode, CliOptions::Mode::kHelp);
  const std::pair<std::vector<std::string>, const char*> refused[] = {
      {{"--permit", "10", "pics"}, "unknown option '--permit'"},
      {{"--dry-run"}, "unknown option"},
      {{"-n"}, "unknown option"},
      {{"--exclude"}, "--exclude needs a value"},
      {{"--formats", "tiffany"}, "--formats takes"},
      {{"--exclude-junks"}, "did you mean --exclude-junk?"},
      {{"a", "b"}, "too many operands"},
  };
  for (const auto& [args, said] : refused) {
    const std::string error = ParseTuneCommandLine(args).error;
    EXPECT_NE(error.find(said), std::string::npos) << args[0] << ": " << error;
  }
}

// vesk-tune's usage is made from the table it reads by: every option the
// usage lists is taken, and none of vesk-cli's others is listed.
TEST(TuneCommandLine, TheUsageListsWhatIsTaken) {
  const std::string usage = TuneUsageText();
  const std::regex option_line(R"(^  (?:-[a-zA-Z], )?(--[a-z-]+))");
  std::istringstream lines(usage);
  std::vector<std::string> listed;
  for (std::string line; std::getline(lines, line);) {
    // Unlike the expression for ranges, this one takes options with any value or none, so the list
    // below must be complete and in the usage's order.
    std::smatch m;
    if (std::regex_search(line, m, option_line)) listed.push_back(m[1]);
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"--formats", "--exclude",
                                              "--exclude-junk", "--no-cache",
                                              "--help", "--version"}));
  for (const std::string& name : listed) {
    // "x" serves as the pattern for --exclude and as the folder after an option that takes no
    // value.
    const std::string value = name == "--formats" ? "jpeg" : "x";
    EXPECT_EQ(ParseTuneCommandLine({name, value}).error.find("unknown"),
              std::string::npos)
        << name;
  }
  // The help shared with vesk-cli must speak of this program's FOLDER, and that wording must not
  // leak into vesk-cli's usage.
  EXPECT_EQ(usage.find("TARGET"), std::string::npos) << usage;
  EXPECT_NE(usage.find("below FOLDER"), std::string::npos);
  EXPECT_EQ(UsageText().find("below FOLDER"), std::string::npos);
}

// --help and --version are found before Qt has taken its own options out,
// so options the table does not know are passed over, not refused; a value
// is still a value, and after "--" all are operands.
TEST(TuneCommandLine, HelpAndVersionAreFoundAmongQtsOptions) {
  using Mode = CliOptions::Mode;
  // kBatch here means that neither was found. In "--exclude --help" the second word is the
  // pattern, and a bad value for a known option gives kBatch even with --help after it.
  const std::pair<std::vector<std::string>, Mode> cases[] = {
      {{"-platform", "offscreen", "--help"}, Mode::kHelp},
      {{"-style=fusion", "--exclude-junk", "-h", "pics"}, Mode::kHelp},
      {{"--reverse", "-V"}, Mode::kVersion},
      {{"--exclude", "--help"}, Mode::kBatch},
      {{"--", "--version"}, Mode::kBatch},
      {{"-platform", "offscreen", "pics"}, Mode::kBatch},
      {{"--formats", "tiffany", "--help"}, Mode::kBatch},
  };
  for (const auto& [args, mode] : cases) {
    EXPECT_EQ(TuneEarlyMode(args), mode) << args[0] << " " << args[1];
  }
}

}  // namespace
}  // namespace vesk
