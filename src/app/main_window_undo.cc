// The main window's Ctrl+Z: the journals listed on a thread of their own,
// the offer to take the last run back, the undo on the run's thread with the
// window locked as in a run, and its box.
#include <QDateTime>
#include <QLocale>
#include <QMessageBox>
#include <system_error>
#include <thread>

#include "app/main_window.h"
#include "app/main_window_texts.h"
#include "base/error.h"
#include "journal/journal.h"
#include "journal/undo.h"

namespace vesk {

using main_window::FromUtf8;
using main_window::kTitle;

namespace {

QString UndoReasonText(const UndoItem& item) {
  switch (item.reason) {
    case UndoReason::kNone:
      break;
    case UndoReason::kSourceTaken:
      return MainWindow::tr("同じ名前の別のファイルがあります");
    case UndoReason::kCopyChanged:
      return MainWindow::tr("コピーが処理の後で変更されています");
    case UndoReason::kCopyMissing:
      return MainWindow::tr("コピーがありません");
    case UndoReason::kCopyKept:
      return MainWindow::tr("元に戻せなかったファイルのコピーなので残しました");
    case UndoReason::kSourceMissing:
      return MainWindow::tr("元のファイルがないので残しました");
    case UndoReason::kFolderMissing:
      return MainWindow::tr("フォルダがありません");
    case UndoReason::kNotRecorded:
      return MainWindow::tr("コピーの記録がありません");
    case UndoReason::kDestinationNotEmpty:
      return MainWindow::tr("処理で作成したフォルダに他のファイルがあります");
    case UndoReason::kFailed:
      return FromUtf8(item.detail);
    case UndoReason::kSourceReplaced:
      return MainWindow::tr(
          "元のファイルの名前に別のファイルがあるので残しました");
    case UndoReason::kOutsideRun:
      return MainWindow::tr("処理のフォルダの外にあるので触れませんでした");
  }
  return {};
}

// The longest list of what was left that the box shows; the rest is
// counted.
constexpr int kLeftShown = 10;

}  // namespace

void MainWindow::UndoLastRun() {
  if (in_press_ || RunActive() || fatal_ || undo_list_thread_.joinable()) {
    return;
  }
  try {
    // A listing reads the first and last line of every journal: on the
    // window's thread, many journals on a slow disk would freeze it.
    undo_list_thread_ = std::thread([this] {
      std::optional<RunEntry> latest;
      try {
        const std::vector<RunEntry> runs = ListRuns(JournalFolder());
        if (const RunEntry* found = LatestUndoable(runs)) latest = *found;
      } catch (...) {
        latest.reset();  // as no journal: nothing is offered
      }
      hand_back_.Post(
          [this, latest = std::move(latest)] { OnUndoListed(latest); });
    });
  } catch (const std::system_error&) {
    ShowBox({MessageRequest::Kind::kOk,
             tr("処理を開始できませんでした。") + QStringLiteral("\r\n") +
                 tr("スレッドを作成できません。"),
             QString::fromUtf8(kTitle), QMessageBox::Critical});
  }
}

namespace {

// When a run started, in the user's locale (the journal's ISO text where
// the journal lacks the seconds).
QString StartedText(const JournalHeader& h) {
  if (h.started_unix == 0) return FromUtf8(h.started);
  return QLocale().toString(QDateTime::fromSecsSinceEpoch(h.started_unix),
                            QLocale::LongFormat);
}

}  // namespace

void MainWindow::OnUndoListed(const std::optional<RunEntry>& latest) {
  if (undo_list_thread_.joinable()) undo_list_thread_.join();
  // A press made while the listing went comes first.
  if (in_press_ || RunActive() || fatal_) {
    emit UndoAsked();
    return;
  }
  const QString title = QString::fromUtf8(kTitle);
  if (!latest || latest->running) {
    ShowBox({MessageRequest::Kind::kOk,
             latest ? tr("直前の処理はまだ実行中です。終了してから取り消して"
                         "ください。")
                    : tr("取り消せる処理はありません。"),
             title, QMessageBox::NoIcon});
    emit UndoAsked();
    return;
  }
  const JournalHeader& h = latest->journal.header;
  // Counted as the summary counts: an overwrite of an identical file is a
  // copy too.
  const QString offer =
      tr("直前の処理を取り消して、ファイルを元に戻しますか？") +
      QStringLiteral("\r\n\r\n") + tr("開始: %1").arg(StartedText(h)) +
      QStringLiteral("\r\n") +
      tr("対象フォルダ: %1").arg(FromUtf8(h.target.native())) +
      QStringLiteral("\r\n") +
      tr("移動先フォルダ: %1").arg(FromUtf8(h.destination.native())) +
      QStringLiteral("\r\n") +
      tr("コピー %1 件（うち上書き %2 件）、削除 %3 件")
          .arg(latest->copies + latest->overwrites)
          .arg(latest->overwrites)
          .arg(latest->deleted + latest->trashed);
  if (ShowBox({MessageRequest::Kind::kYesNo, offer, title,
               QMessageBox::Question})) {
    StartUndo(*latest);
  }
  emit UndoAsked();
}

void MainWindow::StartUndo(const RunEntry& run) {
  locked_with_ = CurrentSettings();
  Lock();
  stop_requested_ = false;
  run_done_ = false;
  try {
    run_thread_ = std::thread([this, listed = run] {
      std::optional<UndoOutcome> outcome;
      std::optional<std::string> failure;
      try {
        UndoOptions options;
        options.version = VESK_VERSION;
        // The listing read the ends of the journal; the undo reads its
        // lines itself, one at a time.
        const std::optional<RunEntry> whole =
            ReadRun(listed, /*keep_actions=*/false);
        if (!whole) {
          throw VeskError(
              err::kPathFileAccess,
              "cannot read the journal " + listed.journal.file.string());
        }
        outcome = UndoRun(*whole, options, stop_requested_);
      } catch (...) {
        failure = CurrentFailure().message;
      }
      run_done_ = true;
      hand_back_.Post(
          [this, outcome = std::move(outcome), failure = std::move(failure)] {
            OnUndoEnded(outcome, failure);
          });
    });
  } catch (const std::system_error&) {
    NoThreadForTheWork();
  }
}

void MainWindow::OnUndoEnded(const std::optional<UndoOutcome>& outcome,
                             const std::optional<std::string>& failure) {
  if (run_thread_.joinable()) run_thread_.join();
  Unlock();
  const QString title = QString::fromUtf8(kTitle);
  if (!outcome) {
    ShowBox({MessageRequest::Kind::kOk,
             tr("処理を取り消せませんでした。") + QStringLiteral("\r\n") +
                 FromUtf8(failure.value_or(std::string())),
             title, QMessageBox::Warning});
  } else {
    const UndoOutcome& o = *outcome;
    // The removals count the folders the run made as well (the destination
    // its press made, the levels of a kept tree): those are no copies.
    const int64_t copies_removed = o.removed - o.removed_folders;
    QString text = (o.stopped ? tr("処理の取り消しを中止しました。")
                              : tr("処理の取り消しが終了しました。")) +
                   QStringLiteral("\r\n\r\n") + tr("元に戻したファイル") +
                   QStringLiteral("\t%1\r\n").arg(o.restored) +
                   tr("削除したコピー") +
                   QStringLiteral("\t%1\r\n").arg(copies_removed) +
                   tr("残したファイル") + QStringLiteral("\t%1").arg(o.left);
    if (o.left > 0) {
      text +=
          QStringLiteral("\r\n\r\n") + tr("次のファイルはそのまま残しました。");
      int shown = 0;
      for (const UndoItem& item : o.items) {
        if (item.kind != UndoItem::Kind::kLeft) continue;
        if (shown++ == kLeftShown) {
          text += QStringLiteral("\r\n") +
                  tr("ほか %1 件").arg(o.left - kLeftShown);
          break;
        }
        text += QStringLiteral("\r\n") + FromUtf8(item.path.native()) +
                QStringLiteral(": ") + UndoReasonText(item);
      }
    }
    if (o.stopped || o.left > 0) {
      text += QStringLiteral("\r\n\r\n") +
              tr("もう一度 Ctrl+Z を押すと、残りを取り消します。");
    }
    ShowBox({MessageRequest::Kind::kOk, text, title,
             o.Complete() ? QMessageBox::NoIcon : QMessageBox::Warning});
  }
  emit UndoFinished();
  if (close_pending_) {
    close_pending_ = false;
    close();
  }
}

}  // namespace vesk
