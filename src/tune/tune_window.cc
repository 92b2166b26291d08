/*
 * Lets the user try judging levels on a tree of pictures and see at once which verdicts change. A
 * pass decodes in the background and nudges pass_news_; TakePassNews then moves the listing and
 * the results into list_, from which the grid, the counts and the info text are drawn. Moving a
 * level only judges list_ again from the counts it holds, while a new grid step or folder starts a
 * new pass. Pictures are known by their index in list_, so the pass, the loader, the cache and the
 * model must let go of the old tree before the list is replaced.
 */
#include "tune/tune_window.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <variant>

#include "base/text.h"
#include "settings/stored_settings.h"
#include "tune/export.h"
#include "tune/grid_delegate.h"
#include "tune/level_search.h"
#include "tune/picture_model.h"
#include "tune/picture_view.h"
#include "tune/window_parts.h"
#include "widgets/check_box.h"
#include "widgets/tenths_text.h"

namespace vesk::tune {
namespace {

// The window's texts outside its own functions, found by the catalogue's
// tools here and translated where they are shown (the tools read the
// context only when it is spelt out).
constexpr char kTitle[] =
    QT_TRANSLATE_NOOP("vesk::tune::TuneWindow", "Vesk 判定調整");
constexpr char kFolderPrompt[] =
    QT_TRANSLATE_NOOP("vesk::tune::TuneWindow", "ﾌｫﾙﾀﾞを選択してください");
// The grid's thumbnails: about 1,500 of them at once, whatever the tree.
constexpr size_t kThumbnailBytes = size_t{64} << 20;
// A folder's path up to this width is never cut; a longer one may be.
constexpr int kFolderShownWhole = 240;
// The pass's results are taken over at most about twenty times a second.
constexpr int kPassNewsMs = 50;
// A drag of the AccuracyLevel scroll bar starts one pass, where it stops.
constexpr int kAccuracyDelayMs = 300;

// Rounds up, so work still left is never shown as 0: 59.2 seconds become 60 and read 1 minute 0
// seconds. From an hour on the seconds are dropped, 3725 giving 1 hour 2 minutes; a negative time
// counts as 0.
QString Duration(double seconds) {
  const int64_t s = static_cast<int64_t>(std::ceil(std::max(0.0, seconds)));
  if (s >= 3600) {
    return QCoreApplication::translate("vesk::tune::TuneWindow", "%1時間%2分")
        .arg(s / 3600)
        .arg((s % 3600) / 60);
  }
  if (s >= 60)
    return QCoreApplication::translate("vesk::tune::TuneWindow", "%1分%2秒")
        .arg(s / 60)
        .arg(s % 60);
  return QCoreApplication::translate("vesk::tune::TuneWindow", "%1秒").arg(s);
}

}  // namespace

TuneWindow::TuneWindow(QWidget* parent)
    : QMainWindow(parent),
      pass_news_(hand_back_, kPassNewsMs, [this] { TakePassNews(); }),
      cache_(kThumbnailBytes),
      loader_(new ThumbnailLoader(GridDelegate::ThumbnailSize(), 3, this)),
      model_(new PictureModel(this)) {
  setWindowTitle(tr(kTitle));
  setObjectName(QStringLiteral("TuneWindow"));

  auto* central = new QWidget(this);
  auto* outer = new QVBoxLayout(central);
  outer->addLayout(MakeTopBar(central));

  auto* body = new QHBoxLayout();
  body->addWidget(MakeSettingsColumn(central));

  auto* splitter = new QSplitter(Qt::Horizontal, central);
  splitter->addWidget(MakeGridPanel(central));
  splitter->addWidget(MakeSidePanel());
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 2);
  body->addWidget(splitter, 1);
  outer->addLayout(body, 1);
  setCentralWidget(central);

  status_label_ = new QLabel(this);
  status_label_->setObjectName(QStringLiteral("StatusLabel"));
  // A message that names a long path, likewise.
  status_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  statusBar()->addWidget(status_label_, 1);

  connect(loader_, &ThumbnailLoader::Loaded, this,
          [this](qint64 key, const QImage& image) {
            // A thumbnail may arrive when no list is open. This one was requested, so it may push
            // older ones out of the cache, unlike those of the pass in TakePassNews.
            if (!list_ || key >= list_->size()) return;
            cache_.Insert(key, image);
            model_->RepaintPicture(key);
          });
  connect(view_, &PictureView::Loaded, this, &TuneWindow::ShowInfo);

  accuracy_timer_.setSingleShot(true);
  accuracy_timer_.setInterval(kAccuracyDelayMs);
  connect(&accuracy_timer_, &QTimer::timeout, this,
          [this] { StartPass(list_ == nullptr); });
  AddMarkKeys();

  resize(1360, 820);
  UpdateCounts();
  UpdateProgress();
}

TuneWindow::~TuneWindow() {
  // The pass's workers end before the list they fill goes away.
  pass_.reset();
}

void TuneWindow::StartUp(const QString& folder) {
  const StoredSettings stored = LoadStoredSettings();
  stored_ = stored.settings;
  // The store's word turns the store of tallies off as --no-cache does.
  if (!LoadStoredExtras().tally_cache.value_or(true)) store_wanted_ = false;
  rejudge_blocked_ = true;
  ShowConfiguration(stored_);
  rejudge_blocked_ = false;
  accuracy_timer_.stop();
  EnablingRules();
  RefreshValueLabels();
  int most = 0;
  if (const QScreen* shown_on = screen()) {
    // Large enough for a grid of several columns beside the picture, and
    // never larger than the screen.
    const QRect room = shown_on->availableGeometry();
    // Nine tenths of the free height: 1040 gives 936, so 820 stands, while 700 gives 630 and the
    // window shrinks to it. Without a screen it stays 0, which also rules out the growth below.
    most = room.height() * 9 / 10;
    resize(std::min(1360, room.width() * 9 / 10), std::min(820, most));
  }
  // Taller, within that, where the settings' column would have to scroll.
  ensurePolished();
  layout()->activate();
  // With a column 900 high and a viewport of 760, 140 are hidden; a window of 820 then grows to
  // 936 where that is the limit, not to 960.
  const int hidden = configuration_->widget()->sizeHint().height() -
                     configuration_->viewport()->height();
  if (hidden > 0 && most > height()) {
    resize(width(), std::min(most, height() + hidden));
  }
  show();
  if (!stored.reset_keys.empty()) {
    Say(tr("Vesk の設定の一部が読み込めなかったため、初期値を使っています。"));
  }
  if (!folder.isEmpty()) {
    OpenFolder(folder);
  } else {
    // Put off until the event loop runs, so the chooser opens over a window that is already up.
    QTimer::singleShot(0, this, &TuneWindow::ChooseFolder);
  }
}

// Each row of kSettingRows names its control by object name and its field by a member pointer. A
// configuration row must hold an int field, or std::get throws; one whose control is not found is
// passed over silently.
void TuneWindow::ShowConfiguration(const RunSettings& settings) {
  for (const SettingRow& row : kSettingRows) {
    if (!row.configuration) continue;
    const int value = settings.*std::get<int RunSettings::*>(row.field);
    const QString name = QString::fromLatin1(row.control);
    if (auto* box = findChild<vesk::CheckBox*>(name)) {
      box->SetValue(value);
    } else if (auto* bar = findChild<QScrollBar*>(name)) {
      bar->setValue(value);
    }
  }
}

RunSettings TuneWindow::CurrentSettings() const {
  // Starting from the stored settings keeps the values that have no control in this window.
  RunSettings s = stored_;
  for (const SettingRow& row : kSettingRows) {
    if (!row.configuration) continue;
    int& value = s.*std::get<int RunSettings::*>(row.field);
    const QString name = QString::fromLatin1(row.control);
    if (const auto* box = findChild<vesk::CheckBox*>(name)) {
      value = box->Value();
    } else if (const auto* bar = findChild<QScrollBar*>(name)) {
      value = bar->value();
    }
  }
  return s;
}

// A bar is enabled only while the check box it depends on is set. The numbers cross: bar 4 follows
// check3_ and bar 3 follows check4_. A disabled bar keeps its value, which CurrentSettings still
// reads.
void TuneWindow::EnablingRules() {
  const bool skin = check1_->Value() != 0;
  for (int i = 0; i < 3; ++i) {
    hscroll_[i]->setEnabled(skin);
    value_labels_[i]->setEnabled(skin);
  }
  hscroll_[4]->setEnabled(check3_->Value() != 0);
  value_labels_[4]->setEnabled(check3_->Value() != 0);
  hscroll_[3]->setEnabled(check4_->Value() != 0);
  value_labels_[3]->setEnabled(check4_->Value() != 0);
}

void TuneWindow::RefreshValueLabels() {
  for (int i = 0; i < 5; ++i) {
    value_labels_[i]->setText(SettingOf(kLevelRows[i]).tenths
                                  ? TenthsText(hscroll_[i]->value())
                                  : QString::number(hscroll_[i]->value()));
  }
}

void TuneWindow::ChooseFolder() {
  const QString title = tr(kFolderPrompt);
  const QString start = target_.empty() ? FromUtf8(stored_.target_folder)
                                        : FromUtf8(target_.string());
  const QString chosen =
      folder_chooser_ ? folder_chooser_(this, title, start)
                      : QFileDialog::getExistingDirectory(
                            this, title, start, QFileDialog::ShowDirsOnly);
  if (!chosen.isEmpty()) OpenFolder(chosen);
}

// The order matters. The pass and the loader are silenced first, as their results carry indices of
// the old tree; the model and the delegate then let go of their plain pointers before list_ is
// freed. The marks go too, and are loaded under the new tree's key once its listing arrives.
void TuneWindow::OpenFolder(const QString& folder) {
  pass_.reset();
  accuracy_timer_.stop();
  loader_->Reset();
  cache_.Clear();
  view_->Clear();
  model_->SetList(nullptr);
  list_for_delegate_ = nullptr;
  list_.reset();
  marks_.clear();
  marks_key_.clear();
  target_ = folder.toStdString();
  folder_label_->setText(QDir::toNativeSeparators(folder));
  folder_label_->setToolTip(folder_label_->text());
  // A path 180 pixels wide asks for 180 and is shown whole; one of 600 asks for 240 and may be
  // cut.
  folder_label_->setMinimumWidth(std::min(
      kFolderShownWhole,
      folder_label_->fontMetrics().horizontalAdvance(folder_label_->text())));
  info_label_->clear();
  StartPass(true);
}

void TuneWindow::StartPass(bool list_first) {
  // Waits for the old workers, so none of their results can reach the list prepared below.
  pass_.reset();
  if ((list_first || !list_) && target_.empty()) return;
  // Cleared before the store may have its say.
  Say(QString());
  const int accuracy = hscroll_[2]->value();
  TunePass::Links links;
  // Runs on a thread of the pass, so it only nudges and leaves the widgets alone.
  links.news = [this] { pass_news_.Nudge(); };
  links.store = UsableStore();
  if (list_first || !list_) {
    pass_ = std::make_unique<TunePass>(target_, accuracy, jobs_,
                                       GridDelegate::ThumbnailSize(), links);
  } else {
    std::vector<std::filesystem::path> files;
    files.reserve(static_cast<size_t>(list_->size()));
    // Taken in the order of the list, so that the index of a result fits both.
    for (int64_t i = 0; i < list_->size(); ++i) files.push_back(list_->Path(i));
    list_->ClearData();
    list_->Rejudge(CurrentClassify());
    pass_ = std::make_unique<TunePass>(std::move(files), accuracy, jobs_,
                                       GridDelegate::ThumbnailSize(), links);
    UpdateOrder(true);
    UpdateCounts();
    ShowCurrent();
  }
  cancel_button_->setEnabled(true);
  UpdateProgress();
}

// Opened once, at the first pass that wants it. The attempt is noted before its outcome is known,
// so a store that failed to open is not tried or reported again, and a null return makes the pass
// decode every picture.
TallyStore* TuneWindow::UsableStore() {
  if (!store_wanted_) return nullptr;
  if (!store_tried_) {
    store_tried_ = true;
    const std::filesystem::path path = TallyStorePath();
    TallyStore::Opened opened = TallyStore::Open(path);
    store_ = std::move(opened.store);
    const QString shown = QDir::toNativeSeparators(FromUtf8(path.string()));
    if (opened.status == TallyStore::OpenStatus::kSetAside) {
      Say(tr("判定の記録 %1 が壊れていたため %2 に移し、新しく作りました")
              .arg(shown, QDir::toNativeSeparators(
                              FromUtf8(opened.set_aside.string()))));
    } else if (!store_) {
      Say(tr("判定の記録 %1 を使えません（%2）。すべての絵を読んで判定します")
              .arg(shown, FromUtf8(opened.reason)));
    }
  }
  return store_.get();
}

void TuneWindow::SayStoreProblem() {
  // A store that failed during a pass (locked for too long, found damaged,
  // a full disk) is used no more; said once.
  if (!store_ || store_problem_said_) return;
  const std::string problem = store_->problem();
  if (problem.empty()) return;
  store_problem_said_ = true;
  Say(tr("判定の記録 %1 を使えません（%2）。すべての絵を読んで判定します")
          .arg(QDir::toNativeSeparators(FromUtf8(store_->path().string())),
               FromUtf8(problem)));
}

void TuneWindow::CancelPass() {
  // Only asks: pass_ stays until its last news, when TakePassNews reports the cancel and frees it.
  if (pass_) pass_->Cancel();
}

void TuneWindow::TakePassNews() {
  if (!pass_) return;
  // Whether the workers are done is read before the results are taken, so
  // that the last results are never left behind.
  const bool finished = pass_->finished();
  if (!list_) {
    if (std::optional<TreeListing> listing = pass_->TakeListing()) {
      list_ = std::make_unique<JudgedList>(std::move(*listing));
      list_for_delegate_ = list_.get();
      // The marks are in place before the first judging and before the model sees the list, so
      // counts and filters can take them in.
      marks_key_ = list_->listing().folders[0].string();
      marks_ = LoadMarks(marks_key_);
      ApplyMarks();
      list_->Rejudge(CurrentClassify());
      model_->SetList(list_.get());
      UpdateOrder(true);
    }
  }
  bool changed = false;
  bool current_changed = false;
  const int64_t current = CurrentPicture();
  if (list_) {
    for (TunePass::Result& r : pass_->TakeResults()) {
      list_->SetData(r.index, std::move(r.data));
      // Pictures from the store and those that failed to load bring no thumbnail.
      if (!r.thumbnail.isNull())
        cache_.InsertIfRoom(r.index, std::move(r.thumbnail));
      changed = true;
      current_changed = current_changed || r.index == current;
    }
  }
  if (changed) {
    // Sorted by name and unfiltered, new data moves no row, and a repaint is enough.
    const bool static_order =
        sort_box_->currentIndex() == 0 && filter_box_->currentIndex() == 0;
    if (static_order) {
      model_->RepaintAll();
    } else {
      // New results move pictures in and out of view: where the user
      // looks stays where it is.
      UpdateOrder(false);
    }
    UpdateCounts();
    if (current_changed) ShowCurrent();
  }
  if (finished) {
    // Everything needed from the pass is read before the reset frees it. pass_ must also be null
    // before ShowBox, whose dialog runs an event loop of its own in which more news could arrive.
    const bool cancelled = pass_->cancelled();
    const std::optional<Failure> error = pass_->listing_error();
    const double seconds = pass_->ElapsedSeconds();
    const int64_t done = pass_->done();
    last_pass_ = {pass_->from_store(), pass_->decoded()};
    pass_.reset();
    cancel_button_->setEnabled(false);
    if (error) {
      ShowBox(tr("フォルダを開けません。\n") + FromUtf8(target_.string()) +
                  QStringLiteral("\n") + FromUtf8(error->message),
              true);
      progress_label_->setText(QString());
    } else {
      progress_label_->setText(
          (cancelled ? tr("中止しました: %1 枚 (%2)") : tr("完了: %1 枚 (%2)"))
              .arg(Grouped(done), Duration(seconds)));
    }
    UpdateCounts();
    SayStoreProblem();
    emit PassFinished();
    return;
  }
  UpdateProgress();
}

void TuneWindow::UpdateProgress() {
  if (!pass_) {
    progress_->setRange(0, 1);
    progress_->setValue(list_ ? 1 : 0);
    return;
  }
  const int64_t total = pass_->total();
  const int64_t done = pass_->done();
  if (!list_ && total == 0) {
    progress_->setRange(0, 0);  // the listing: no measure yet
    progress_label_->setText(tr("フォルダを一覧中…"));
    return;
  }
  progress_->setRange(0, 1000);
  // In thousandths, which fits the bar's int whatever the tree's size: 250 of 2000 gives 125. A
  // tree without pictures counts as full.
  progress_->setValue(total > 0 ? static_cast<int>(done * 1000 / total) : 1000);
  QString text = tr("%1 / %2 枚").arg(Grouped(done), Grouped(total));
  // What is left is decoded: the pace is that of the decodes, not of the
  // pictures the store gave at once.
  const int64_t decoded = pass_->decoded();
  if (done > 0 && decoded > 0 && done < total) {
    // After 50 seconds with 100 decoded, one costs half a second; with 600 left the text says 300
    // seconds, as 5 minutes 0 seconds. Nothing is shown before the first decode, when there is no
    // pace to divide by.
    const double left = pass_->ElapsedSeconds() / static_cast<double>(decoded) *
                        static_cast<double>(total - done);
    text += tr("  残り %1").arg(Duration(left));
  }
  progress_label_->setText(text);
}

// Matched by path relative to the tree, so marks outlast a new listing. A mark whose picture is
// gone stays in marks_ and is saved again with the rest.
void TuneWindow::ApplyMarks() {
  if (!list_ || marks_.empty()) return;
  for (int64_t i = 0; i < list_->size(); ++i) {
    const auto found = marks_.find(list_->RelativePath(i));
    if (found != marks_.end()) list_->SetMark(i, found->second);
  }
}

// Does nothing while rejudge_blocked_ is set, so code that moves several bars can judge once, at
// its end.
void TuneWindow::Rejudge() {
  if (rejudge_blocked_ || !list_) return;
  list_->Rejudge(CurrentClassify());
  UpdateOrder(true);
  UpdateCounts();
  view_->SetPermitLevel(hscroll_[0]->value());
  ShowInfo();
  emit Rejudged();
}

void TuneWindow::UpdateOrder(bool follow_current) {
  if (!list_) return;
  // The entries must stand in the order of sort_box_ and filter_box_, whose index picks them.
  // SetCurrentMark also relies on 7 and 8 being the two filters on marks.
  static constexpr SortKey kSorts[] = {SortKey::kName, SortKey::kShare,
                                       SortKey::kDoubt};
  static constexpr Filter kFilters[] = {
      Filter::kAll,       Filter::kSkin,   Filter::kNonSkin,
      Filter::kThumbnail, Filter::kBanner, Filter::kError,
      Filter::kPending,   Filter::kMarked, Filter::kWrongMarks};
  // Both are read before SetOrder, which may lose them.
  const int64_t current = CurrentPicture();
  const int scrolled = grid_->verticalScrollBar()->value();
  model_->SetOrder(list_->ViewOrder(kSorts[sort_box_->currentIndex()],
                                    kFilters[filter_box_->currentIndex()]));
  if (current >= 0 && CurrentPicture() != current) {
    // A reset of the rows forgets the current cell; the picture keeps it
    // when it is still shown.
    SelectPicture(current);
  }
  // SelectPicture may have scrolled to the current picture; this undoes it.
  if (!follow_current) grid_->verticalScrollBar()->setValue(scrolled);
}

void TuneWindow::UpdateCounts() {
  const VerdictCounts c = list_ ? list_->counts() : VerdictCounts();
  const int64_t values[7] = {c.total_files,    c.error_files, c.skin_files,
                             c.non_skin_files, c.thumbnails,  c.banners,
                             c.pending};
  for (int i = 0; i < 7; ++i) count_labels_[i]->setText(Grouped(values[i]));
  const int64_t marked = list_ ? list_->marked() : 0;
  const int64_t wrong = list_ ? list_->wrong_marks() : 0;
  marks_label_->setText(
      marked == 0 ? tr("印はまだありません。\n絵を選んで S (肌色) か N "
                       "(肌色でない) を押してください。")
                  : tr("印 %1 枚のうち、今のレベルで判定が違うもの %2 枚")
                        .arg(Grouped(marked), Grouped(wrong)));
}

// Translates the grid's row, which changes with sort and filter, into the picture's lasting index
// in list_; -1 stands for no picture.
int64_t TuneWindow::CurrentPicture() const {
  const QModelIndex index = grid_->currentIndex();
  if (!index.isValid() || !list_) return -1;
  return model_->PictureAt(index.row());
}

void TuneWindow::SelectPicture(int64_t picture) {
  const int row = model_->RowOf(picture);
  if (row < 0) return;
  const QModelIndex index = model_->index(row, 0);
  grid_->setCurrentIndex(index);
  grid_->scrollTo(index);
}

void TuneWindow::ShowCurrent() {
  const int64_t i = CurrentPicture();
  if (i < 0) {
    view_->Clear();
    info_label_->clear();
    return;
  }
  const TunePicture& p = list_->picture(i);
  if (p.judged && p.data.loaded) {
    view_->SetPermitLevel(hscroll_[0]->value());
    // The step stored with the data is used, not the bar's: the bar may have moved on while its
    // pass is still waiting to start.
    view_->ShowPicture(list_->Path(i), p.data.accuracy_level, p.data.width,
                       p.data.height);
  } else {
    view_->Clear();
  }
  ShowInfo();
}

void TuneWindow::ShowInfo() {
  const int64_t i = CurrentPicture();
  if (i < 0) return;
  const TunePicture& p = list_->picture(i);
  const Judgement& j = list_->judgement(i);
  // The label reads markup, so names and messages are escaped; a file called a<b could otherwise
  // garble the text.
  QString text = QStringLiteral("<b>%1</b><br>")
                     .arg(FromUtf8(list_->RelativePath(i)).toHtmlEscaped());
  if (p.judged && p.data.loaded) {
    text += tr("%1 × %2 ピクセル").arg(p.data.width).arg(p.data.height);
    if (p.data.file_bytes >= 0) {
      // Rounded up: 1025 bytes are shown as 2 KB, and 1 byte as 1.
      text += tr("・%1 KB").arg(Grouped((p.data.file_bytes + 1023) / 1024));
    }
    text += QStringLiteral("<br>");
  }
  text += tr("判定: <span style='color:%1'><b>%2</b></span>")
              .arg(ShownColour(j.shown).name(), ShownText(j.shown));
  if (j.share_permille >= 0) {
    text += tr("（肌色率 %1% ／ 判定レベル %2%）")
                .arg(j.share_permille / 10.0, 0, 'f', 1)
                .arg(hscroll_[1]->value());
  }
  if (j.shown == Shown::kError) {
    text += QStringLiteral(" Error №%1").arg(j.error_number);
    if (p.data.load_error) {
      text += QStringLiteral("<br>") +
              FromUtf8(p.data.load_error->message).toHtmlEscaped();
    }
  }
  if (p.judged && p.data.loaded) {
    // skin starts at the lowest permit level, so the bar's value less that level is the index; the
    // bar must not leave that range.
    const int level = hscroll_[0]->value();
    text += tr("<br>標本 %1 点のうち肌色 %2 点（許容レベル %3、精度 %4）")
                .arg(Grouped(p.data.samples))
                .arg(Grouped(p.data.skin[level - kLowestPermitLevel]))
                .arg(TenthsText(level))
                .arg(p.data.accuracy_level);
    if (view_->GridReady() && view_->GridThinning() > 1) {
      // Thinned in both directions: with a thinning of 3, 1 point in 9 is shown.
      text += tr("<br>標本点は %1 点に 1 点を表示しています")
                  .arg(view_->GridThinning() * view_->GridThinning());
    }
  }
  const Mark mark = list_->mark(i);
  if (mark != Mark::kNone) {
    text +=
        tr("<br>印: ") + (mark == Mark::kSkin ? tr("肌色") : tr("肌色でない"));
    if (MarkIsWrong(mark, j)) {
      text +=
          tr(" <span style='color:#dc141e'><b>（判定と違います）</b></span>");
    }
  }
  info_label_->setText(text);
}

void TuneWindow::SetCurrentMark(Mark mark) {
  const int64_t i = CurrentPicture();
  if (i < 0 || !list_) return;
  list_->SetMark(i, mark);
  if (mark == Mark::kNone) {
    marks_.erase(list_->RelativePath(i));
  } else {
    marks_[list_->RelativePath(i)] = mark;
  }
  // Saved with each change. If that fails the mark still holds in memory, and the next save writes
  // it too.
  if (!SaveMarks(marks_key_, marks_)) {
    Say(tr("印を保存できませんでした: ") + MarksFilePath(marks_key_));
  }
  const int filter = filter_box_->currentIndex();
  // These filters show marked and wrongly marked pictures, so a mark can bring a picture in or
  // take it out; under the others a repaint of its own cell is enough.
  if (filter == 7 || filter == 8) {
    UpdateOrder(true);
  } else {
    model_->RepaintPicture(i);
  }
  UpdateCounts();
  ShowInfo();
}

void TuneWindow::FindLevels() {
  if (!list_) return;
  const std::vector<MarkedPicture> marked = MarkedPictures(*list_);
  if (marked.empty()) {
    Say(tr(
        "印のついた絵がありません。絵を選んで S か N で印をつけてください。"));
    return;
  }
  const ClassifySettings current = CurrentClassify();
  const int64_t before = WrongMarks(marked, current);
  const LevelChoice choice = FindFewestWrong(marked, current);
  // Both bars move before one judging; otherwise the first would be judged with the old value of
  // the second.
  rejudge_blocked_ = true;
  hscroll_[0]->setValue(choice.permit_level);
  hscroll_[1]->setValue(choice.determine_level);
  rejudge_blocked_ = false;
  Rejudge();
  QString said =
      tr("許容レベル %1、判定レベル %2 にしました。判定が印と違う絵: "
         "%3 枚 → %4 枚（印 %5 枚）")
          .arg(TenthsText(choice.permit_level))
          .arg(choice.determine_level)
          .arg(before)
          .arg(choice.wrong)
          .arg(marked.size());
  if (!MarksOfBothKinds(marked)) {
    said +=
        tr("　印が一種類だけです。肌色と肌色でないの両方に印をつけると、"
           "偏りのない探索になります。");
  }
  Say(said);
}

bool TuneWindow::SaveSettings() {
  const std::optional<Failure> failure =
      SaveStoredSettingKeys(CurrentSettings(), kConfigurationKeys);
  if (failure) {
    ShowBox(FromUtf8(WithLf(SaveFailureText(*failure))), true);
    return false;
  }
  Say(
      tr("判定の設定を保存しました。次に Vesk "
         "を起動すると、この設定で仕分けます。"));
  return true;
}

void TuneWindow::Say(const QString& text) {
  status_label_->setText(text);
  status_label_->setToolTip(text);
}

// A hook, when set, gets the request in place of the dialog and no box is shown; otherwise exec
// blocks until the box is closed.
void TuneWindow::ShowBox(const QString& text, bool error) {
  const MessageRequest request{
      MessageRequest::Kind::kOk, text, tr(kTitle),
      error ? QMessageBox::Critical : QMessageBox::NoIcon};
  if (message_hook_) {
    message_hook_(request);
    return;
  }
  QMessageBox box(request.icon, request.title, text, QMessageBox::Ok, this);
  box.exec();
}

void TuneWindow::closeEvent(QCloseEvent* event) {
  // The window object can outlive its closing, so the pass is ended here and not left to the
  // destructor.
  pass_.reset();
  event->accept();
}

}  // namespace vesk::tune
