// The tuning window "Vesk 判定調整": every picture of a tree judged once,
// then every verdict worked out again as the levels move, without reading a
// file; marks of the user, the levels that get the fewest marks wrong, and
// saving the levels into the main window's store. It never copies, moves or
// deletes a file.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "run/run_settings.h"
#include "tune/judged_list.h"
#include "tune/marks_store.h"
#include "tune/thumbnail_cache.h"
#include "tune/tune_pass.h"
#include "widgets/hand_back.h"
#include "widgets/message_box.h"

class QComboBox;
class QLabel;
class QLayout;
class QListView;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QScrollBar;
class QCheckBox;

namespace vesk {
class CheckBox;
}

namespace vesk::tune {

class PictureModel;
class PictureView;

class TuneWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit TuneWindow(QWidget* parent = nullptr);
  ~TuneWindow() override;

  // Reads the main window's store into the controls and shows the window;
  // opens `folder`, or asks for one when it is empty.
  void StartUp(const QString& folder);
  // Lists the tree at `folder` and judges every picture of it.
  void OpenFolder(const QString& folder);

  void SetMessageHook(MessageHook hook) { message_hook_ = std::move(hook); }
  void SetFolderChooser(FolderChooser chooser) {
    folder_chooser_ = std::move(chooser);
  }
  // Decoding workers of a pass; 0: every core.
  void SetJobs(int jobs) { jobs_ = jobs; }
  // Whether the passes find and keep tallies in the store of tallies (on
  // unless turned off here or, at StartUp, by the settings store's
  // [Extra] Tally Cache=0).
  void SetTallyStoreUsed(bool used) { store_wanted_ = used; }

  // What the last pass that ended found in the store and what it decoded.
  struct PassCounts {
    int64_t from_store = 0;
    int64_t decoded = 0;
  };
  PassCounts LastPassCounts() const { return last_pass_; }

  // The store's settings with the configuration frame's values.
  RunSettings CurrentSettings() const;
  ClassifySettings CurrentClassify() const {
    return CurrentSettings().Classify();
  }

  const JudgedList* List() const { return list_.get(); }
  const PictureModel& Model() const { return *model_; }
  bool PassRunning() const { return pass_ != nullptr; }
  // The picture the grid's current cell shows, or -1.
  int64_t CurrentPicture() const;
  void SelectPicture(int64_t picture);

  void CancelPass();
  void SetCurrentMark(Mark mark);
  // Applies the PermitLevel and DetermineLevel with the fewest marks wrong.
  void FindLevels();
  // Writes the configuration frame into the main window's store.
  bool SaveSettings();
  bool ExportTo(const QString& path, bool csv);
  // The PNG of each selected picture's sample points, and their report
  // lines (explain.jsonl), into `folder`.
  bool ExportExplainedTo(const QString& folder);

 signals:
  // A pass has ended (judged everything, cancelled, or failed to list).
  void PassFinished();
  // The verdicts have been worked out again for a change of the levels.
  void Rejudged();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // The window's parts, each with its own connections.
  QLayout* MakeTopBar(QWidget* central);
  QWidget* MakeGridPanel(QWidget* central);
  QWidget* MakeSettingsColumn(QWidget* central);
  QWidget* MakeLevelFrame(QWidget* panel);
  void ConnectLevels(QPushButton* defaults);
  QWidget* MakeCountsBox(QWidget* panel);
  QWidget* MakeMarksBox(QWidget* panel);
  QWidget* MakeExportBox(QWidget* panel);
  QWidget* MakeSidePanel();
  void AddMarkKeys();
  void StartPass(bool list_first);
  // The store of tallies, opened at its first use, or null when it is not
  // to be used or cannot be.
  TallyStore* UsableStore();
  void SayStoreProblem();
  // Takes over what the pass has for the window (its listing, results,
  // its end).
  void TakePassNews();
  void Rejudge();
  void ApplyMarks();
  // The grid's rows for the sort and the filter; the current picture stays
  // current, and in view when `follow_current`.
  void UpdateOrder(bool follow_current);
  void UpdateCounts();
  void UpdateProgress();
  void ShowCurrent();
  void ShowInfo();
  // The configuration frame's controls set to `settings`, as the settings
  // table names them.
  void ShowConfiguration(const RunSettings& settings);
  void EnablingRules();
  void RefreshValueLabels();
  void ChooseFolder();
  void Export(bool csv);
  void ExportExplained();
  // The selected pictures, in the list's order.
  std::vector<int32_t> SelectedPictures() const;
  void Say(const QString& text);
  void ShowBox(const QString& text, bool error);

  // Made before the pass whose news they carry and whose tallies it keeps,
  // and gone after it.
  HandBack hand_back_;
  GatheredCall pass_news_;
  std::unique_ptr<TallyStore> store_;
  bool store_wanted_ = true;
  bool store_tried_ = false;
  bool store_problem_said_ = false;
  PassCounts last_pass_;
  std::unique_ptr<JudgedList> list_;
  const JudgedList* list_for_delegate_ = nullptr;
  std::unique_ptr<TunePass> pass_;
  std::filesystem::path target_;
  std::string marks_key_;
  MarkMap marks_;
  RunSettings stored_;
  int jobs_ = 0;
  MessageHook message_hook_;
  FolderChooser folder_chooser_;
  bool rejudge_blocked_ = false;

  ThumbnailCache cache_;
  ThumbnailLoader* loader_;
  PictureModel* model_;
  QTimer accuracy_timer_;

  vesk::CheckBox* check1_;
  vesk::CheckBox* check3_;
  vesk::CheckBox* check4_;
  QScrollBar* hscroll_[5];
  QLabel* value_labels_[5];
  QLabel* folder_label_;
  QScrollArea* configuration_ = nullptr;
  QProgressBar* progress_;
  QLabel* progress_label_;
  QPushButton* cancel_button_;
  QComboBox* sort_box_;
  QComboBox* filter_box_;
  QListView* grid_;
  PictureView* view_;
  QLabel* info_label_;
  QCheckBox* overlay_box_;
  QCheckBox* marks_first_box_ = nullptr;
  QLabel* count_labels_[7];
  QLabel* marks_label_;
  QLabel* status_label_;
};

}  // namespace vesk::tune
