// The selected picture shown large, with its grid samples over it: the
// samples counted as skin at the current PermitLevel are tinted, so a user
// sees why the picture is judged as it is. The picture and its grid are
// loaded in the background; the latest picture asked for wins.
#pragma once

#include <QImage>
#include <QWidget>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "explain/sample_marks.h"
#include "widgets/hand_back.h"

namespace vesk::tune {

class PictureView : public QWidget {
  Q_OBJECT

 public:
  explicit PictureView(QWidget* parent = nullptr);
  ~PictureView() override;

  // Shows the picture at `path` (of the size the pass found) with its grid
  // at step `accuracy_level`.
  void ShowPicture(const std::filesystem::path& path, int accuracy_level,
                   int64_t width, int64_t height);
  void Clear();
  void SetPermitLevel(int level);
  void SetOverlayShown(bool shown);

  // Once the grid is loaded: its samples, those tinted at the current
  // level, and every how many grid samples one is shown (1 unless the grid
  // is too large to hold).
  bool GridReady() const { return grid_.has_value(); }
  int64_t GridSamples() const;
  int64_t TintedSamples() const;
  int GridThinning() const { return grid_ ? grid_->thinning : 0; }

  QSize sizeHint() const override { return {420, 360}; }

 signals:
  // The picture and its grid have arrived (or failed).
  void Loaded();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The samples held, as vesk-cli --explain draws them; step is the step
  // between the samples held.
  struct Grid : SampleGrid {
    int thinning = 1;  // grid samples per sample held, each way
  };
  struct Request {
    uint64_t id;
    std::filesystem::path path;
    int accuracy_level;
    int64_t width;
    int64_t height;
  };
  struct Result {
    QImage image;
    std::optional<Grid> grid;
    QString error;
  };

  void Work();
  void Take(uint64_t id, Result result);
  void RebuildOverlay();

  int permit_level_ = 15;
  bool overlay_shown_ = true;
  QImage image_;
  std::optional<Grid> grid_;
  QImage overlay_;
  QString message_;

  HandBack hand_back_;  // the loads' results, to this view's thread
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Request> pending_;
  uint64_t latest_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace vesk::tune
