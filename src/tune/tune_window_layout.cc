// The tuning window's parts, each with its own connections: the folder
// bar, the grid, the configuration frame, the marks, the export and the
// picture's side.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include "tune/grid_delegate.h"
#include "tune/picture_model.h"
#include "tune/picture_view.h"
#include "tune/tune_window.h"
#include "tune/window_parts.h"
#include "widgets/check_box.h"

namespace vesk::tune {
namespace {

const char* const kCountNames[7] = {
    QT_TRANSLATE_NOOP("vesk::tune::TuneWindow", "ファイル総数"),
    QT_TRANSLATE_NOOP("vesk::tune::TuneWindow", "エラー数"),
    QT_TRANSLATE_NOOP("vesk::tune::TuneWindow", "肌色ファイル"),
    QT_TRANSLATE_NOOP("vesk::tune::TuneWindow", "非肌色ファイル"),
    QT_TRANSLATE_NOOP("vesk::tune::TuneWindow", "サムネイル"),
    QT_TRANSLATE_NOOP("vesk::tune::TuneWindow", "バナー"),
    QT_TRANSLATE_NOOP("vesk::tune::TuneWindow", "未判定")};

}  // namespace

QLayout* TuneWindow::MakeTopBar(QWidget* central) {
  // The folder and the pass's progress.
  auto* top = new QHBoxLayout();
  auto* open = new QPushButton(tr("フォルダを開く…"), central);
  open->setObjectName(QStringLiteral("OpenButton"));
  auto* reload = new QPushButton(tr("読み直す"), central);
  reload->setObjectName(QStringLiteral("ReloadButton"));
  reload->setToolTip(tr("フォルダを一覧し直し、すべての絵を判定し直します"));
  folder_label_ = new QLabel(central);
  folder_label_->setObjectName(QStringLiteral("FolderLabel"));
  folder_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A long path is cut at the label's end (the whole of it in the tool
  // tip) rather than making the window wider than the screen; a short one
  // is always shown whole (see OpenFolder).
  folder_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  progress_ = new QProgressBar(central);
  progress_->setObjectName(QStringLiteral("Progress"));
  progress_->setMaximumWidth(260);
  progress_->setTextVisible(false);
  progress_label_ = new QLabel(central);
  progress_label_->setObjectName(QStringLiteral("ProgressLabel"));
  progress_label_->setMinimumWidth(230);
  cancel_button_ = new QPushButton(tr("中止"), central);
  cancel_button_->setObjectName(QStringLiteral("CancelButton"));
  cancel_button_->setEnabled(false);
  top->addWidget(open);
  top->addWidget(reload);
  top->addWidget(folder_label_, 1);
  top->addWidget(progress_);
  top->addWidget(progress_label_);
  top->addWidget(cancel_button_);

  connect(open, &QPushButton::clicked, this, &TuneWindow::ChooseFolder);
  connect(reload, &QPushButton::clicked, this, [this] {
    if (!target_.empty()) OpenFolder(FromUtf8(target_.string()));
  });
  connect(cancel_button_, &QPushButton::clicked, this, &TuneWindow::CancelPass);
  return top;
}

QWidget* TuneWindow::MakeGridPanel(QWidget* central) {
  // The grid, with its sort and filter above it.
  auto* grid_panel = new QWidget(central);
  auto* grid_layout = new QVBoxLayout(grid_panel);
  grid_layout->setContentsMargins(0, 0, 0, 0);
  auto* grid_bar = new QHBoxLayout();
  sort_box_ = new QComboBox(grid_panel);
  sort_box_->setObjectName(QStringLiteral("SortBox"));
  sort_box_->addItems(
      {tr("名前順"), tr("肌色率の高い順"), tr("判定の際どい順")});
  filter_box_ = new QComboBox(grid_panel);
  filter_box_->setObjectName(QStringLiteral("FilterBox"));
  filter_box_->addItems({tr("すべて"), tr("肌色"), tr("非肌色"),
                         tr("サムネイル"), tr("バナー"), tr("エラー"),
                         tr("未判定"), tr("印あり"), tr("印と違う判定")});
  grid_bar->addWidget(new QLabel(tr("並べ替え"), grid_panel));
  grid_bar->addWidget(sort_box_);
  grid_bar->addSpacing(12);
  grid_bar->addWidget(new QLabel(tr("表示"), grid_panel));
  grid_bar->addWidget(filter_box_);
  grid_bar->addStretch(1);
  grid_layout->addLayout(grid_bar);

  grid_ = new QListView(grid_panel);
  grid_->setObjectName(QStringLiteral("Grid"));
  grid_->setViewMode(QListView::ListMode);
  grid_->setFlow(QListView::LeftToRight);
  grid_->setWrapping(true);
  grid_->setResizeMode(QListView::Adjust);
  grid_->setUniformItemSizes(true);
  grid_->setLayoutMode(QListView::SinglePass);
  // Several pictures may be selected (Ctrl, Shift) for the export of why
  // they were judged so; the current one is the one shown large.
  grid_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  grid_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  grid_->verticalScrollBar()->setSingleStep(24);
  grid_->setModel(model_);
  grid_->setItemDelegate(new GridDelegate(
      &list_for_delegate_, &cache_,
      [this](int64_t picture) {
        if (list_) loader_->Request(picture, list_->Path(picture));
      },
      grid_));
  grid_layout->addWidget(grid_, 1);

  connect(sort_box_, &QComboBox::currentIndexChanged, this,
          [this] { UpdateOrder(true); });
  connect(filter_box_, &QComboBox::currentIndexChanged, this,
          [this] { UpdateOrder(true); });
  connect(grid_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          &TuneWindow::ShowCurrent);
  return grid_panel;
}

void TuneWindow::AddMarkKeys() {
  // Marks from the keyboard wherever the focus is in the window.
  struct Key {
    QKeySequence keys;
    Mark mark;
  };
  for (const Key& key : {Key{QKeySequence(Qt::Key_S), Mark::kSkin},
                         Key{QKeySequence(Qt::Key_N), Mark::kNotSkin},
                         Key{QKeySequence(Qt::Key_Delete), Mark::kNone},
                         Key{QKeySequence(Qt::Key_Backspace), Mark::kNone}}) {
    auto* action = new QAction(this);
    action->setShortcut(key.keys);
    action->setShortcutContext(Qt::WindowShortcut);
    const Mark mark = key.mark;
    connect(action, &QAction::triggered, this,
            [this, mark] { SetCurrentMark(mark); });
    addAction(action);
  }
}

QWidget* TuneWindow::MakeSettingsColumn(QWidget* central) {
  // The levels scroll where the screen is too low for them: the window is
  // never made taller than the screen, with its lower part out of reach.
  // The search, the save and the export stay below them, always in sight
  // (on a laptop's 768 lines too, where the counts moved beside the
  // picture's details to make the room).
  auto* column = new QWidget(central);
  auto* column_layout = new QVBoxLayout(column);
  column_layout->setContentsMargins(0, 0, 0, 0);
  configuration_ = new QScrollArea(column);
  configuration_->setObjectName(QStringLiteral("ConfigurationScroll"));
  configuration_->setFrameShape(QFrame::NoFrame);
  configuration_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  configuration_->setWidgetResizable(true);
  auto* panel = new QWidget(configuration_);
  panel->setFixedWidth(220);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(MakeLevelFrame(panel));
  layout->addStretch(1);
  configuration_->setWidget(panel);
  column->setFixedWidth(
      panel->minimumWidth() +
      configuration_->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
  column_layout->addWidget(configuration_, 1);
  column_layout->addWidget(MakeMarksBox(column));
  column_layout->addWidget(MakeExportBox(column));
  return column;
}

QWidget* TuneWindow::MakeLevelFrame(QWidget* panel) {
  // The main window's configuration frame: the same controls, ranges,
  // value labels and enabling rules.
  auto* frame = new QGroupBox(tr("判定の設定"), panel);
  frame->setObjectName(QStringLiteral("Frame3"));
  auto* grid = new QGridLayout(frame);
  check1_ = new vesk::CheckBox(frame);
  check1_->setObjectName(QStringLiteral("Check1"));
  check1_->setText(tr("肌色チェック"));
  check3_ = new vesk::CheckBox(frame);
  check3_->setObjectName(QStringLiteral("Check3"));
  check3_->setText(tr("バナー判定"));
  check4_ = new vesk::CheckBox(frame);
  check4_->setObjectName(QStringLiteral("Check4"));
  check4_->setText(tr("サムネイル判定"));
  for (int i = 0; i < 5; ++i) {
    const LevelRow& row = kLevelRows[i];
    const SettingRow& setting = SettingOf(row);
    hscroll_[i] = new QScrollBar(Qt::Horizontal, frame);
    hscroll_[i]->setObjectName(QString::fromLatin1(setting.control));
    hscroll_[i]->setRange(setting.low, setting.high);
    hscroll_[i]->setPageStep(1);
    value_labels_[i] = new QLabel(frame);
    value_labels_[i]->setObjectName(QString::fromLatin1(row.label));
    value_labels_[i]->setMinimumWidth(32);
  }
  int r = 0;
  grid->addWidget(check1_, r++, 0, 1, 2);
  for (int i = 0; i < 3; ++i) {
    grid->addWidget(new QLabel(tr(kLevelRows[i].caption), frame), r, 0);
    grid->addWidget(value_labels_[i], r++, 1);
    grid->addWidget(hscroll_[i], r++, 0, 1, 2);
  }
  grid->addWidget(check3_, r++, 0, 1, 2);
  grid->addWidget(value_labels_[4], r, 0);
  grid->addWidget(new QLabel(QStringLiteral("ratio"), frame), r++, 1);
  grid->addWidget(hscroll_[4], r++, 0, 1, 2);
  grid->addWidget(check4_, r++, 0, 1, 2);
  grid->addWidget(value_labels_[3], r, 0);
  grid->addWidget(new QLabel(QStringLiteral("pixel"), frame), r++, 1);
  grid->addWidget(hscroll_[3], r++, 0, 1, 2);
  auto* defaults = new QPushButton(tr("初期値"), frame);
  defaults->setObjectName(QStringLiteral("Command6"));
  grid->addWidget(defaults, r++, 1);
  ConnectLevels(defaults);
  return frame;
}

void TuneWindow::ConnectLevels(QPushButton* defaults) {
  for (vesk::CheckBox* box : {check1_, check3_, check4_}) {
    connect(box, &QCheckBox::stateChanged, this, [this] {
      EnablingRules();
      Rejudge();
    });
  }
  for (int i = 0; i < 5; ++i) {
    connect(hscroll_[i], &QScrollBar::valueChanged, this, [this, i] {
      RefreshValueLabels();
      if (i == 2) {
        // Another grid step needs every picture decoded again.
        if (list_ || pass_) accuracy_timer_.start();
      } else {
        Rejudge();
      }
    });
  }
  connect(defaults, &QPushButton::clicked, this, [this] {
    // The eight of the main window's defaults button.
    rejudge_blocked_ = true;
    ShowConfiguration(RunSettings());
    rejudge_blocked_ = false;
    Rejudge();
  });
}

QWidget* TuneWindow::MakeCountsBox(QWidget* panel) {
  // The summary's counts, for what is judged so far.
  auto* counts = new QGroupBox(tr("判定結果"), panel);
  auto* counts_grid = new QGridLayout(counts);
  for (int i = 0; i < 7; ++i) {
    counts_grid->addWidget(new QLabel(tr(kCountNames[i]), counts), i, 0);
    count_labels_[i] = new QLabel(counts);
    count_labels_[i]->setObjectName(QStringLiteral("Count%1").arg(i));
    count_labels_[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Room for a large tree's counts from the start: the box beside the
    // details does not grow, and push them aside, as the counts do.
    count_labels_[i]->setMinimumWidth(
        count_labels_[i]->fontMetrics().horizontalAdvance(
            QStringLiteral("0,000,000")));
    counts_grid->addWidget(count_labels_[i], i, 1);
  }
  return counts;
}

QWidget* TuneWindow::MakeMarksBox(QWidget* panel) {
  // The marks, the search and the store.
  auto* marks = new QGroupBox(tr("印とレベル"), panel);
  auto* marks_layout = new QVBoxLayout(marks);
  marks_label_ = new QLabel(marks);
  marks_label_->setObjectName(QStringLiteral("MarksLabel"));
  marks_label_->setWordWrap(true);
  auto* find = new QPushButton(tr("最適なレベルを探す"), marks);
  find->setObjectName(QStringLiteral("FindLevelsButton"));
  find->setToolTip(tr(
      "印と違う判定が最も少なくなる許容レベルと判定レベルを探して設定します"));
  auto* save = new QPushButton(tr("設定を保存"), marks);
  save->setObjectName(QStringLiteral("SaveButton"));
  save->setToolTip(
      tr("判定の設定を Vesk の設定として保存します（次に Vesk "
         "を起動したときに使われます）"));
  marks_layout->addWidget(marks_label_);
  marks_layout->addWidget(find);
  marks_layout->addWidget(save);
  connect(find, &QPushButton::clicked, this, &TuneWindow::FindLevels);
  connect(save, &QPushButton::clicked, this, &TuneWindow::SaveSettings);
  return marks;
}

QWidget* TuneWindow::MakeExportBox(QWidget* panel) {
  auto* output = new QGroupBox(tr("一覧の書き出し"), panel);
  auto* output_layout = new QVBoxLayout(output);
  auto* csv = new QPushButton(QStringLiteral("CSV"), output);
  csv->setObjectName(QStringLiteral("ExportCsvButton"));
  auto* jsonl = new QPushButton(QStringLiteral("JSON Lines"), output);
  jsonl->setObjectName(QStringLiteral("ExportJsonButton"));
  auto* explain = new QPushButton(tr("選択の説明を書き出す"), output);
  explain->setObjectName(QStringLiteral("ExportExplainButton"));
  explain->setToolTip(
      tr("選択した画像ごとに、調べた点を肌色とそうでない点に塗り分けた PNG "
         "を書き出します"));
  // Off by default: an export gives the rule's verdicts unless asked.
  marks_first_box_ = new QCheckBox(tr("印を判定より優先する"), output);
  marks_first_box_->setObjectName(QStringLiteral("MarksFirstBox"));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(csv);
  buttons->addWidget(jsonl);
  output_layout->addLayout(buttons);
  // A row of its own: beside the two formats it would be cut in a column
  // that fits 1366 x 768.
  output_layout->addWidget(explain);
  output_layout->addWidget(marks_first_box_);
  connect(csv, &QPushButton::clicked, this, [this] { Export(true); });
  connect(jsonl, &QPushButton::clicked, this, [this] { Export(false); });
  connect(explain, &QPushButton::clicked, this, [this] { ExportExplained(); });
  return output;
}

QWidget* TuneWindow::MakeSidePanel() {
  auto* panel = new QWidget(this);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new PictureView(panel);
  view_->setObjectName(QStringLiteral("BigPicture"));
  layout->addWidget(view_, 1);
  overlay_box_ =
      new QCheckBox(tr("標本点を表示（肌色と判定された点を色付け）"), panel);
  overlay_box_->setObjectName(QStringLiteral("OverlayBox"));
  overlay_box_->setChecked(true);
  layout->addWidget(overlay_box_);
  info_label_ = new QLabel(panel);
  info_label_->setObjectName(QStringLiteral("InfoLabel"));
  info_label_->setWordWrap(true);
  info_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  info_label_->setMinimumHeight(110);
  info_label_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  auto* details = new QHBoxLayout();
  // The details take what the counts leave of the width.
  info_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  QWidget* counts = MakeCountsBox(panel);
  counts->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  details->addWidget(info_label_, 1);
  details->addWidget(counts, 0, Qt::AlignTop);
  layout->addLayout(details);
  auto* buttons = new QHBoxLayout();
  auto* skin = new QPushButton(tr("肌色 (S)"), panel);
  skin->setObjectName(QStringLiteral("MarkSkinButton"));
  auto* not_skin = new QPushButton(tr("肌色でない (N)"), panel);
  not_skin->setObjectName(QStringLiteral("MarkNotSkinButton"));
  auto* clear = new QPushButton(tr("印を消す (Del)"), panel);
  clear->setObjectName(QStringLiteral("ClearMarkButton"));
  for (QPushButton* b : {skin, not_skin, clear}) {
    b->setFocusPolicy(Qt::NoFocus);
    buttons->addWidget(b);
  }
  layout->addLayout(buttons);
  connect(skin, &QPushButton::clicked, this,
          [this] { SetCurrentMark(Mark::kSkin); });
  connect(not_skin, &QPushButton::clicked, this,
          [this] { SetCurrentMark(Mark::kNotSkin); });
  connect(clear, &QPushButton::clicked, this,
          [this] { SetCurrentMark(Mark::kNone); });
  connect(overlay_box_, &QCheckBox::toggled, view_,
          &PictureView::SetOverlayShown);
  return panel;
}

}  // namespace vesk::tune
