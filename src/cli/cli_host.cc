/*
 * Shows a run on the terminal and puts its questions to the user. The free functions turn
 * refusals, problems, paths and answers into text; CliHost's callbacks write that text to standard
 * error, and the report lines to their own stream. The progress line is redrawn in place and has
 * no line break, so callbacks that print a message call ClearProgress first, or the message would
 * run into it. StateChanged has to see kCounting before progress arrives, since the rate and the
 * time left are measured from the moment it stores.
 */
#include "cli/cli_host.h"

#include <locale.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cwchar>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "cli/json_report.h"
#include "i18n/language.h"
#include "run/run_texts.h"

namespace vesk {
namespace {

// Redrawing more often than this only costs time on a slow terminal.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// A message in the user's language (the catalogue's tools read each call).
std::string Tr(const char* context, const char* source) {
  return CatalogueText(context, source);
}

std::string Format(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::string Duration(double seconds) {
  if (seconds < 0) seconds = 0;
  // Rounded before it is split, so that 59.6 seconds become 1:00 and not 0:60. From one hour on
  // the hours are shown as well: 3725 gives 1:02:05.
  const int64_t s = std::llround(seconds);
  char buffer[32];
  if (s >= 3600) {
    std::snprintf(buffer, sizeof buffer, "%" PRId64 ":%02d:%02d", s / 3600,
                  static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
  } else {
    std::snprintf(buffer, sizeof buffer, "%d:%02d", static_cast<int>(s / 60),
                  static_cast<int>(s % 60));
  }
  return buffer;
}

// A system's reason as the user reads it: without the path it may begin with
// (which the message names already).
std::string ReasonOf(const Failure& failure, const std::string& path) {
  std::string reason = failure.message;
  // The full path, the quoted path and the bare file name are tried in this order, and at most one
  // is removed. For /a/b.jpg the reason "/a/b.jpg: Permission denied" becomes "Permission denied".
  for (const std::string& lead :
       {path, "'" + path + "'",
        std::filesystem::path(path).filename().string()}) {
    if (!lead.empty() && reason.starts_with(lead + ": ")) {
      reason.erase(0, lead.size() + 2);
      break;
    }
  }
  // A failure without a message still gives the user its number, as in "error 13".
  return reason.empty() ? "error " + std::to_string(failure.number) : reason;
}

// The refusals that concern the target folder, which they may not name.
bool OfTheTarget(PressRefusal reason) {
  return reason == PressRefusal::kTargetMissing ||
         reason == PressRefusal::kTargetNotFolder ||
         reason == PressRefusal::kTargetUnusable;
}

// The first line of a window's text, without its full stop.
std::string Headline(const std::string& text) {
  // Without a line break find gives npos, and substr then keeps the whole text.
  std::string line = text.substr(0, text.find(kCrLf));
  for (const std::string stop : {"。", "."}) {
    if (line.ends_with(stop)) line.erase(line.size() - stop.size());
  }
  return line;
}

// Where a path is elided to its folder and name: "…/src/same.jpg".
std::string Elided(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path();
  // A path with no more than one folder in it is short enough to show whole: /src/a.jpg and
  // src/a.jpg stay as they are, while /home/u/src/a.jpg becomes "…/src/a.jpg".
  if (folder.parent_path() == folder.root_path() || folder.empty()) {
    return path.native();
  }
  return "\u2026/" + (folder.filename() / path.filename()).native();
}

}  // namespace

std::string RefusalLine(const Refusal& refusal, const std::string& target) {
  const std::string text = RefusalText(refusal);
  // The folder named by the refusal comes first; the target stands in only for refusals that
  // concern it. With neither, the message is written without a path.
  const std::string path = !refusal.folder.empty()       ? refusal.folder
                           : OfTheTarget(refusal.reason) ? target
                                                         : std::string();
  if (path.empty()) {
    std::string joined = text;
    // The whole text is kept here, not just its headline, and every line break becomes a space so
    // that it stays one line.
    for (size_t at = 0; (at = joined.find(kCrLf, at)) != std::string::npos;) {
      joined.replace(at, 2, " ");
    }
    return "vesk-cli: " + joined;
  }
  std::string line = "vesk-cli: " + path + ": " + Headline(text);
  if (!refusal.failure) return line;
  line += ": " + ReasonOf(*refusal.failure, path);
  // Only the last level of a destination is made: say which level above it
  // is missing.
  const std::filesystem::path above = std::filesystem::path(path).parent_path();
  std::error_code ec;
  // The hint is added only when the system reported something as not found and the parent is
  // really absent. A bare folder name has an empty parent and gets no hint.
  if (refusal.reason == PressRefusal::kDestinationUnusable &&
      (refusal.failure->number == err::kPathNotFound ||
       refusal.failure->number == err::kFileNotFound) &&
      !above.empty() && !std::filesystem::exists(above, ec)) {
    line += FillText(Tr("vesk-cli",
                        " (only the last level is created, and %1 does not "
                        "exist)"),
                     {above.string()});
  }
  return line;
}

std::string ProblemLine(const RunProblem& problem) {
  const std::string path = problem.path.native();
  return "vesk-cli: " +
         FillText(problem.kind == RunProblem::Kind::kFolderUnlistable
                      ? Tr("vesk-cli",
                           "%1: %2 (error %3); the folder is "
                           "skipped")
                      : Tr("vesk-cli",
                           "%1: %2 (error %3); the file is "
                           "skipped"),
                  {path, ReasonOf(problem.failure, path),
                   std::to_string(problem.failure.number)});
}

std::string OverwriteQuestion(const std::filesystem::path& source,
                              const std::filesystem::path& target,
                              const std::string& rename_as) {
  std::string shown_target = Elided(target), shown_source = Elided(source);
  // Two files in different places can shorten to the same text: /a/x/src/p.jpg and /b/y/src/p.jpg
  // both give "…/src/p.jpg". The question would then name one file twice, so both are shown in
  // full.
  if (shown_target == shown_source) {
    shown_target = target.native();
    shown_source = source.native();
  }
  if (rename_as.empty()) {
    return FillText(Tr("CliTexts",
                       "\"%1\" を \"%2\" で上書きしますか (同一のファイル)? "
                       "[y]はい, [n]いいえ: 次の番号の名前でコピー, "
                       "[a]以降もすべてはい, [o]以降もすべていいえ, [q]中止"),
                    {shown_target, shown_source});
  }
  return FillText(Tr("CliTexts",
                     "\"%1\" を \"%2\" で上書きしますか (同一のファイル)? "
                     "[y]はい, [n]いいえ: %3 としてコピー, "
                     "[a]以降もすべてはい, [o]以降もすべていいえ, [q]中止"),
                  {shown_target, shown_source, rename_as});
}

std::string OverwriteHelpLine() {
  return Tr("CliTexts", "y, n, a, o, q のいずれかで答えてください");
}

std::optional<OverwriteChoice> ReadOverwriteChoice(const std::string& typed) {
  std::string word;
  for (const char c : typed) {
    // tolower is undefined for negative values, which the bytes of non-ASCII text have where char
    // is signed; hence the cast.
    word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Enter alone means yes. ReadAnswer trims spaces, so a line of nothing but spaces counts as
  // Enter too.
  if (word.empty() || word == "y" || word == "yes") {
    return OverwriteChoice{OverwriteAnswer::kOverwrite, false};
  }
  if (word == "n" || word == "no") {
    return OverwriteChoice{OverwriteAnswer::kRename, false};
  }
  if (word == "a" || word == "all") {
    return OverwriteChoice{OverwriteAnswer::kOverwrite, true};
  }
  if (word == "o" || word == "none") {
    return OverwriteChoice{OverwriteAnswer::kRename, true};
  }
  if (word == "q" || word == "quit") {
    return OverwriteChoice{OverwriteAnswer::kStop, false};
  }
  // Any other word is no choice, and AskOverwrite shows the help line and asks again.
  return std::nullopt;
}

size_t DisplayWidth(const std::string& text) {
  // The C library's widths are those of a UTF-8 locale, whatever the
  // process's own is.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  // Without that locale the byte count stands in for the width, which is right for plain ASCII and
  // too large for most other text.
  if (utf8 == nullptr) return text.size();
  // uselocale changes the locale of the calling thread alone. The previous one has to be put back
  // before returning, so a return added inside the loop below would leave this thread in the wrong
  // locale.
  const locale_t previous = uselocale(utf8);
  size_t width = 0;
  std::mbstate_t state{};
  for (size_t at = 0; at < text.size();) {
    wchar_t c = 0;
    const size_t n =
        // NOLINTNEXTLINE(concurrency-mt-unsafe): the state is our own.
        std::mbrtowc(&c, text.data() + at, text.size() - at, &state);
    // mbrtowc reports an invalid or incomplete sequence as (size_t)-1 or -2, both larger than what
    // is left of the text, so one comparison catches them. Zero stands for a NUL character.
    if (n == 0 || n > text.size() - at) {
      // A byte that starts no character is shown as one column.
      state = std::mbstate_t{};
      ++width;
      ++at;
      continue;
    }
    // Wide characters such as kanji take two columns and combining marks none; unprintable ones
    // give -1 and are counted as none.
    const int columns = ::wcwidth(c);
    width += columns > 0 ? static_cast<size_t>(columns) : 0;
    at += n;
  }
  uselocale(previous);
  return width;
}

std::string AlignedForTerminal(const std::string& summary) {
  std::vector<std::string> lines;
  // The bound is inclusive so that what follows the last '\n' becomes a line of its own, even when
  // it is empty. An empty summary therefore gives one empty line.
  for (size_t start = 0; start <= summary.size();) {
    size_t end = summary.find('\n', start);
    if (end == std::string::npos) end = summary.size();
    std::string line = summary.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  size_t widest = 0;
  for (const std::string& line : lines) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) {
      widest = std::max(widest, DisplayWidth(line.substr(0, tab)));
    }
  }
  std::string out;
  for (const std::string& line : lines) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      out += line + "\n";
      continue;
    }
    const std::string label = line.substr(0, tab);
    // A run of several tabs counts as one separator. A label with only tabs after it gives npos
    // and is written without a value.
    const size_t value = line.find_first_not_of('\t', tab);
    // Values start two columns after the widest label: with a widest of 8, a label 5 columns wide
    // gets 5 spaces. The subtraction cannot wrap, as widest is the maximum over these same labels.
    out += label + std::string(widest + 2 - DisplayWidth(label), ' ') +
           (value == std::string::npos ? "" : line.substr(value)) + "\n";
  }
  return out;
}

// An atomic cannot be copied, so stop_ refers to the caller's flag, which must outlive this
// object. report may be null, and EntryDone then writes nothing.
CliHost::CliHost(std::FILE* report, bool show_progress, bool quiet,
                 const std::atomic<bool>& stop, std::string target)
    : report_(report),
      show_progress_(show_progress),
      quiet_(quiet),
      stop_(stop),
      target_(std::move(target)) {}

void CliHost::Refused(const Refusal& refusal) {
  ClearProgress();
  std::fprintf(stderr, "%s\n",
               ForTerminal(RefusalLine(refusal, target_)).c_str());
  std::fflush(stderr);
}

bool CliHost::OfferToCreateDestination(const std::string& folder) {
  // The command line always takes the offer: there is no question to show,
  // only what is done.
  ClearProgress();
  std::fprintf(stderr, "vesk-cli: %s\n",
               FillText(Tr("vesk-cli", "%1: creating the destination folder"),
                        {ForTerminal(folder)})
                   .c_str());
  return true;
}

void CliHost::RunEnded(const RunResult& result) {
  if (result.refusal) return Refused(*result.refusal);
  ClearProgress();
}

void CliHost::StateChanged(RunState state) {
  // The clock starts with the counting, so the time spent counting is part of the elapsed time
  // behind the rate.
  if (state == RunState::kCounting) started_ = std::chrono::steady_clock::now();
  if (state == RunState::kEnded) ClearProgress();
}

void CliHost::ProgressMade(const RunProgress& progress) {
  // Stored even when DrawProgress skips this call, so the next drawing shows the latest figures.
  progress_ = progress;
  DrawProgress(false);
}

void CliHost::ProblemMet(const RunProblem& problem) {
  ClearProgress();
  // The window passes the silent ones over; on a terminal the user can see
  // which files were skipped, and why.
  if (!problem.Silent() || !quiet_) {
    std::fprintf(stderr, "%s\n", ForTerminal(ProblemLine(problem)).c_str());
  }
  std::fflush(stderr);
}

OverwriteAnswer CliHost::ConfirmOverwrite(const OverwriteRequest& request) {
  const std::filesystem::path& source = request.incoming.path;
  const std::filesystem::path& target = request.existing.path;
  ClearProgress();
  // Tested before any remembered answer, so input from a pipe or file is not consumed as replies.
  if (!::isatty(STDIN_FILENO)) {
    std::fprintf(
        stderr, "vesk-cli: %s\n",
        FillText(Tr("vesk-cli",
                    "%1 is identical to %2; standard input is not a "
                    "terminal, so it is overwritten"),
                 {ForTerminal(target.native()), ForTerminal(source.native())})
            .c_str());
    return OverwriteAnswer::kOverwrite;
  }
  // Set by an earlier "a" or "o"; from then on identical files are settled without a question.
  if (answer_for_rest_) return *answer_for_rest_;
  return AskOverwrite(source, target, request.rename_as);
}

OverwriteAnswer CliHost::AskOverwrite(const std::filesystem::path& source,
                                      const std::filesystem::path& target,
                                      const std::string& rename_as) {
  const std::string question = OverwriteQuestion(source, target, rename_as);
  for (;;) {
    std::fprintf(stderr, "%s ", ForTerminal(question).c_str());
    std::fflush(stderr);
    const std::optional<std::string> answer = ReadAnswer();
    // Ctrl-C, or the end of the input: nobody can answer, so nothing is
    // overwritten and the run stops here.
    if (!answer) {
      std::fprintf(stderr, "\n");
      return OverwriteAnswer::kStop;
    }
    if (const std::optional<OverwriteChoice> choice =
            ReadOverwriteChoice(*answer)) {
      // "q" does not count as an answer for the rest: it returns kStop this once and nothing is
      // remembered.
      if (choice->for_rest) answer_for_rest_ = choice->answer;
      return choice->answer;
    }
    std::fprintf(stderr, "%s\n", OverwriteHelpLine().c_str());
  }
}

std::optional<std::string> CliHost::ReadAnswer() {
  // Read byte by byte from the descriptor: Ctrl-C interrupts the read
  // (the handler is installed without SA_RESTART), and nothing of the next
  // line is taken ahead into a buffer.
  std::string line;
  for (;;) {
    // Tested before every byte: a read broken off by Ctrl-C ends in EINTR, the loop comes back
    // here, and the flag set by the handler ends the question.
    if (stop_.load()) return std::nullopt;
    char c;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 1) {
      if (c == '\n') break;
      line += c;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // End of input or a read error. Characters typed without a closing line break are dropped, not
    // taken as an answer.
    return std::nullopt;
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
    line.pop_back();
  }
  while (!line.empty() && line.front() == ' ') line.erase(line.begin());
  return line;
}

void CliHost::EntryDone(const EntryReport& report) {
  if (report_ == nullptr) return;
  const std::string line = ReportLine(report) + "\n";
  std::fwrite(line.data(), 1, line.size(), report_);
}

void CliHost::DrawProgress(bool force) {
  if (!show_progress_ || progress_.pictures == 0) return;
  const auto now = std::chrono::steady_clock::now();
  // The first drawing, and the first after ClearProgress, is not held back by the interval, so the
  // line returns at once after a message.
  if (!force && progress_shown_ && now - last_drawn_ < kProgressInterval)
    return;
  last_drawn_ = now;
  const double elapsed = std::chrono::duration<double>(now - started_).count();
  // Rate and time left mean little before half a second has passed.
  const bool settled = elapsed > 0.5;
  const std::string rate =
      settled
          ? Format("%.1f", static_cast<double>(progress_.pictures) / elapsed)
          : std::string("--");
  // The estimate is fed only when the line is drawn, and before it is asked for the time left, so
  // it includes the current figures.
  time_left_.Note(elapsed, progress_.pictures);
  const std::optional<double> left = time_left_.Seconds(progress_.total_files);
  const std::string eta = left ? Duration(*left) : std::string("--:--");
  // "\r" goes back to the first column and "\033[K" erases to the end of the line, so a shorter
  // text leaves nothing of a longer one behind.
  std::fprintf(
      stderr, "\r\033[K%" PRId64 "/%" PRId64 "  %s", progress_.pictures,
      progress_.total_files,
      FillText(Tr("vesk-cli", "%1 pictures/s  %2 left"), {rate, eta}).c_str());
  std::fflush(stderr);
  progress_shown_ = true;
}

void CliHost::ClearProgress() {
  // Where no progress has been drawn, no escape sequence is written, which keeps a redirected
  // standard error free of them when progress is off.
  if (!progress_shown_) return;
  std::fprintf(stderr, "\r\033[K");
  progress_shown_ = false;
}

}  // namespace vesk
