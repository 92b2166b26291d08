#include "run/run_texts.h"

#include <charconv>

#include "base/text.h"

namespace vesk {

namespace {

// Why a folder could not be made or opened, in the window's language: the
// system's own texts are English whatever the user's language is.
std::string ReasonText(const Failure& failure) {
  switch (failure.number) {
    case err::kFileNotFound:
    case err::kPathNotFound:
      return "パスが見つかりません";
    case err::kDiskFull:
      return "ディスクの空き容量が不足しています";
    case err::kPermissionDenied:
      return "アクセスが拒否されました";
    case err::kDeviceIo:
      return "デバイスの入出力エラーです";
    default:
      return "パスまたはファイルへのアクセスエラーです (Error №" +
             std::to_string(failure.number) + ")";
  }
}

}  // namespace

std::string RefusalText(const Refusal& r) {
  const std::string detail =
      r.failure ? std::string(kCrLf) + ReasonText(*r.failure) : std::string();
  switch (r.reason) {
    case PressRefusal::kNoTestSelected:
      return "コンフィグレーションを行ってください";
    case PressRefusal::kNoDestination:
      return "移動先フォルダを指定してください";
    case PressRefusal::kDestinationUnusable:
      return std::string("移動先フォルダを作成できません。") + kCrLf +
             r.folder + detail;
    case PressRefusal::kDestinationNotFolder:
      return std::string("移動先フォルダがフォルダではありません。") + kCrLf +
             r.folder;
    case PressRefusal::kNoTarget:
      return "対象フォルダを指定してください";
    case PressRefusal::kTargetMissing:
      return "対象フォルダが見つかりません";
    case PressRefusal::kTargetNotFolder:
      return std::string("対象フォルダがフォルダではありません。") + kCrLf +
             r.folder;
    case PressRefusal::kTargetUnusable:
      return std::string("対象フォルダを開けません。") + kCrLf + r.folder +
             detail;
  }
  return {};
}

std::string CreateOfferText() {
  return std::string("移動先フォルダが見つかりません。") + kCrLf +
         "フォルダを作成しますか？";
}

std::string ProblemText(const RunProblem& problem) {
  return problem.path.string() + "にて未対応のエラーが発生しました。" + kCrLf +
         "このファイルを無視して処理を続行します。Error №" +
         std::to_string(problem.failure.number);
}

std::string SummaryText(const RunCounters& c, float elapsed_seconds) {
  auto n = [](int64_t v) { return std::to_string(v); };
  std::string t;
  t += "処理が終了しました。";
  t += kCrLf;
  t += kCrLf;
  t += "ファイル総数\t" + n(c.total_files) + kCrLf;
  t += "コピーしたファイル数\t" + n(c.copied_files) + kCrLf;
  t += "上書き数\t\t" + n(c.overwritten_files) + kCrLf;
  t += "エラー数\t\t" + n(c.error_files) + kCrLf;
  t += kCrLf;
  t += "肌色ファイル\t" + n(c.skin_files) + kCrLf;
  t += "非肌色ファイル\t" + n(c.non_skin_files) + kCrLf;
  t += "サムネイル\t\t" + n(c.thumbnails) + kCrLf;
  t += "バナー\t\t" + n(c.banners) + kCrLf;
  t += "処理時間\t\t" + FormatGeneral(elapsed_seconds) + "(s)";
  return t;
}

std::string FormatGeneral(float value) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value,
                               std::chars_format::general, 7);
  std::string text(buffer, r.ptr);
  // The exponent form reads "1.5E-05", as the classic format writes it.
  const size_t e = text.find('e');
  if (e != std::string::npos) text[e] = 'E';
  return text;
}

}  // namespace vesk
