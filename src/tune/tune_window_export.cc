// The tuning window's exports: the list shown, as CSV or JSON Lines, and
// the sample points of the pictures selected.
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QListView>
#include <QSaveFile>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "tune/export.h"
#include "tune/picture_model.h"
#include "tune/tune_window.h"
#include "tune/window_parts.h"

namespace vesk::tune {

// Saving is split in two: the methods that open a dialog choose the place and report the outcome,
// while ExportTo and ExportExplainedTo write without asking and answer only with a bool. Each
// builds its text whole in memory and passes it through a QSaveFile, so an existing file is
// replaced only once commit() succeeds. A failed write() makes commit() return false, which is why
// its own result is not looked at.
bool TuneWindow::ExportTo(const QString& path, bool csv) {
  if (!list_) return false;
  const std::string text =
      csv ? ExportCsv(*list_, model_->order(), stored_.move_non_skin,
                      marks_first_box_->isChecked())
          : ExportJsonLines(*list_, model_->order(), stored_.move_non_skin,
                            marks_first_box_->isChecked());
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(text.data(), static_cast<qint64>(text.size()));
  return file.commit();
}

void TuneWindow::Export(bool csv) {
  if (!list_) return;
  const QString suffix = csv ? QStringLiteral("csv") : QStringLiteral("jsonl");
  const QString path = QFileDialog::getSaveFileName(
      this, tr("判定の一覧を書き出す"),
      QDir::home().filePath(QStringLiteral("vesk-tune.") + suffix),
      csv ? QStringLiteral("CSV (*.csv)")
          : QStringLiteral("JSON Lines (*.jsonl)"));
  if (path.isEmpty()) return;
  if (ExportTo(path, csv)) {
    // The dialog runs an event loop, so the order can change while it is open; counting after the
    // write matches the rows just exported.
    Say(tr("表示中の %1 枚を書き出しました: %2")
            .arg(Grouped(static_cast<int64_t>(model_->order().size())), path));
  } else {
    ShowBox(tr("書き出せませんでした。\n") + path, true);
  }
}

// Selected rows come in no useful order, so the picture numbers are sorted: rows showing 7, 2 and
// 5 give 2, 5, 7, whatever the grid's sort.
std::vector<int32_t> TuneWindow::SelectedPictures() const {
  std::vector<int32_t> pictures;
  if (!list_) return pictures;
  for (const QModelIndex& index : grid_->selectionModel()->selectedIndexes()) {
    const int64_t picture = model_->PictureAt(index.row());
    if (picture >= 0) pictures.push_back(static_cast<int32_t>(picture));
  }
  std::sort(pictures.begin(), pictures.end());
  return pictures;
}

bool TuneWindow::ExportExplainedTo(const QString& folder) {
  if (!list_) return false;
  const std::filesystem::path into = folder.toStdString();
  std::error_code ec;
  std::filesystem::create_directories(into, ec);
  // A folder that already exists sets no error.
  if (ec) return false;
  const std::string lines = vesk::tune::ExportExplained(
      *list_, SelectedPictures(), into, stored_.move_non_skin);
  QSaveFile file(folder + QStringLiteral("/explain.jsonl"));
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(lines.data(), static_cast<qint64>(lines.size()));
  return file.commit();
}

void TuneWindow::ExportExplained() {
  if (!list_) return;
  // Tested before the dialog, so nobody chooses a folder for nothing; ExportExplainedTo itself
  // accepts an empty selection.
  if (SelectedPictures().empty()) {
    Say(tr("説明を書き出す画像を選んでください"));
    return;
  }
  const QString folder = QFileDialog::getExistingDirectory(
      this, tr("説明の書き出し先"), QDir::homePath());
  if (folder.isEmpty()) return;
  if (ExportExplainedTo(folder)) {
    Say(tr("選択した %1 枚の説明を書き出しました: %2")
            .arg(Grouped(static_cast<int64_t>(SelectedPictures().size())),
                 folder));
  } else {
    ShowBox(tr("書き出せませんでした。\n") + folder, true);
  }
}

}  // namespace vesk::tune
