/*
 * Puts together the messages of a run: refusals, problems, the offer to create a folder and the
 * closing summary. Each builder fetches its pieces through Tr, which asks the one translator
 * shared by the process, then has FillText replace %1, and joins the pieces with breaks and tabs.
 * ReasonText serves both refusals and problems, so a cause reads the same in either.
 */
#include "run/run_texts.h"

#include <charconv>
#include <initializer_list>
#include <utility>

#include "base/text.h"
#include "run/run.h"

namespace vesk {

namespace {

// The static local is built on the first call, so it is ready however early a text is asked for.
// The reference lets SetTextTranslator replace the very object that Tr calls.
TextTranslator& Translator() {
  static TextTranslator translator;
  return translator;
}

// A template in the user's language. Every call names its context and its
// template literally, so that the catalogue's tools (lupdate, told that Tr
// is spelt like translate) find each one in this file.
std::string Tr(const char* context, const char* source) {
  const TextTranslator& translator = Translator();
  // Calling an empty std::function throws, so it is tested first.
  if (translator) {
    std::string text = translator(context, source);
    if (!text.empty()) return text;
  }
  return source;
}

// Why a folder could not be made or opened, in the window's language: the
// system's own texts are English whatever the user's language is.
std::string ReasonText(const Failure& failure) {
  // Numbers without a wording of their own reach the default, which shows the number itself so
  // that the cause can still be told.
  switch (failure.number) {
    case err::kFileNotFound:
    case err::kPathNotFound:
      return Tr("RunTexts", "パスが見つかりません");
    case err::kDiskFull:
      return Tr("RunTexts", "ディスクの空き容量が不足しています");
    case err::kPermissionDenied:
      return Tr("RunTexts", "アクセスが拒否されました");
    case err::kDeviceIo:
      return Tr("RunTexts", "デバイスの入出力エラーです");
    case err::kTooManyFiles:
      return Tr("RunTexts", "開いているファイルが多すぎます");
    default:
      return FillText(
          Tr("RunTexts",
             "パスまたはファイルへのアクセスエラーです (Error №%1)"),
          {std::to_string(failure.number)});
  }
}

}  // namespace

void SetTextTranslator(TextTranslator translator) {
  Translator() = std::move(translator);
}

std::string RefusalText(const Refusal& r) {
  // The detail brings its own leading line break, so the cases below append it directly and a
  // refusal without a failure ends with no blank line.
  const std::string detail =
      r.failure ? std::string(kCrLf) + ReasonText(*r.failure) : std::string();
  switch (r.reason) {
    case PressRefusal::kNoTestSelected:
      return Tr("RunTexts", "コンフィグレーションを行ってください");
    case PressRefusal::kNoDestination:
      return Tr("RunTexts", "移動先フォルダを指定してください");
    case PressRefusal::kDestinationUnusable:
      return Tr("RunTexts", "移動先フォルダを作成できません。") + kCrLf +
             r.folder + detail;
    // The reason already says everything here, so a failure, if set, is not shown.
    case PressRefusal::kDestinationNotFolder:
      return Tr("RunTexts", "移動先フォルダがフォルダではありません。") +
             kCrLf + r.folder;
    case PressRefusal::kDestinationUnopenable:
      return Tr("RunTexts", "移動先フォルダを開けません。") + kCrLf + r.folder +
             detail;
    case PressRefusal::kDestinationReadOnly:
      return Tr("RunTexts", "移動先フォルダに書き込めません。") + kCrLf +
             r.folder + detail;
    case PressRefusal::kNoTarget:
      return Tr("RunTexts", "対象フォルダを指定してください");
    case PressRefusal::kTargetMissing:
      return Tr("RunTexts", "対象フォルダが見つかりません");
    case PressRefusal::kTargetNotFolder:
      return Tr("RunTexts", "対象フォルダがフォルダではありません。") + kCrLf +
             r.folder;
    // No folder is named; the cause follows straight on the next line.
    case PressRefusal::kNoRecord:
      return Tr("RunTexts",
                "処理の記録を書き込めないため、処理を開始できません。") +
             detail;
    case PressRefusal::kTargetUnusable:
      return Tr("RunTexts", "対象フォルダを開けません。") + kCrLf + r.folder +
             detail;
    case PressRefusal::kTooFewDescriptors:
      return Tr("RunTexts",
                "開くことのできるファイル数の上限が低すぎるため、処理を開始"
                "できません。") +
             kCrLf +
             FillText(Tr("RunTexts",
                         "処理には、すでに開いているファイルのほかに %1 "
                         "個以上が必要です。"),
                      {std::to_string(kFewestRunDescriptors)});
  }
  // Every enumerator returns above. Without a default, a compiler that checks switches can report
  // a new reason that has no text.
  return {};
}

std::string CreateOfferText() {
  return Tr("RunTexts", "移動先フォルダが見つかりません。") + kCrLf +
         Tr("RunTexts", "フォルダを作成しますか？");
}

std::string ProblemText(const RunProblem& problem) {
  if (problem.failure.number == err::kTooManyFiles) {
    // Not an unknown error: the process had no descriptor left, even after
    // waiting for the run's other threads to close theirs.
    return FillText(Tr("RunTexts", "%1を開けませんでした。"),
                    {problem.path.string()}) +
           kCrLf + ReasonText(problem.failure) + kCrLf +
           FillText(Tr("RunTexts",
                       "このファイルを無視して処理を続行します。Error №%1"),
                    {std::to_string(problem.failure.number)});
  }
  // Other failures show only their number, even those ReasonText has words for.
  return FillText(Tr("RunTexts", "%1にて未対応のエラーが発生しました。"),
                  {problem.path.string()}) +
         kCrLf +
         FillText(Tr("RunTexts",
                     "このファイルを無視して処理を続行します。Error №%1"),
                  {std::to_string(problem.failure.number)});
}

// The lines follow an order of their own, not that of RunCounters. Labels of up to five characters
// take two tabs and longer ones take one; these counts stay fixed under translation. No break
// follows the last line.
std::string SummaryText(const RunCounters& c, float elapsed_seconds) {
  auto n = [](int64_t v) { return std::to_string(v); };
  std::string t;
  t += Tr("RunTexts", "処理が終了しました。");
  t += kCrLf;
  t += kCrLf;
  t += Tr("RunTexts", "ファイル総数") + "\t" + n(c.total_files) + kCrLf;
  t +=
      Tr("RunTexts", "コピーしたファイル数") + "\t" + n(c.copied_files) + kCrLf;
  t += Tr("RunTexts", "上書き数") + "\t\t" + n(c.overwritten_files) + kCrLf;
  t += Tr("RunTexts", "エラー数") + "\t\t" + n(c.error_files) + kCrLf;
  t += kCrLf;
  t += Tr("RunTexts", "肌色ファイル") + "\t" + n(c.skin_files) + kCrLf;
  t += Tr("RunTexts", "非肌色ファイル") + "\t" + n(c.non_skin_files) + kCrLf;
  t += Tr("RunTexts", "サムネイル") + "\t\t" + n(c.thumbnails) + kCrLf;
  t += Tr("RunTexts", "バナー") + "\t\t" + n(c.banners) + kCrLf;
  t += Tr("RunTexts", "処理時間") + "\t\t" + FormatGeneral(elapsed_seconds) +
       "(s)";
  return t;
}

// Has the summary's label, tab and number form but no line break, so whoever joins it to other
// text adds one.
std::string ExcludedText(int64_t excluded) {
  return Tr("RunTexts", "除外した項目数") + "\t" + std::to_string(excluded);
}

std::string FormatGeneral(float value) {
  char buffer[64];
  // Seven significant digits with sign, point and exponent stay far below 64 characters, so the
  // error code is not looked at. The result ignores the locale and has no terminating null, hence
  // the length taken from r.ptr. For example, 2.5 gives "2.5" and 12345678 gives "1.234568e+07".
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value,
                               std::chars_format::general, 7);
  std::string text(buffer, r.ptr);
  // The exponent form reads "1.5E-05", as the classic format writes it.
  const size_t e = text.find('e');
  // Plain decimals, infinities and NaN contain no 'e' and pass unchanged.
  if (e != std::string::npos) text[e] = 'E';
  return text;
}

}  // namespace vesk
