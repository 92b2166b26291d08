#include "tune/picture_view.h"

#include <QImageReader>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <cmath>
#include <utility>

#include "classify/level_tally.h"
#include "picture/picture.h"
#include "tune/judged_list.h"
#include "widgets/preview_image.h"

namespace vesk::tune {
namespace {

// The longest side the picture is decoded at for the view.
constexpr int kShownSide = 1600;
// More grid samples than this are thinned for the view (16 MB of levels).
constexpr int64_t kMaxHeldSamples = int64_t{1} << 24;

}  // namespace

PictureView::PictureView(QWidget* parent) : QWidget(parent) {
  setMinimumSize(200, 160);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  thread_ = std::thread([this] { Work(); });
}

PictureView::~PictureView() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void PictureView::ShowPicture(const std::filesystem::path& path,
                              int accuracy_level, int64_t width,
                              int64_t height) {
  {
    std::lock_guard lock(mutex_);
    pending_ = Request{++latest_, path, accuracy_level, width, height};
  }
  wake_.notify_one();
  image_ = QImage();
  grid_.reset();
  overlay_ = QImage();
  message_ = tr("読み込み中…");
  update();
}

void PictureView::Clear() {
  {
    std::lock_guard lock(mutex_);
    pending_.reset();
    ++latest_;
  }
  image_ = QImage();
  grid_.reset();
  overlay_ = QImage();
  message_.clear();
  update();
}

void PictureView::SetPermitLevel(int level) {
  if (level == permit_level_) return;
  permit_level_ = level;
  RebuildOverlay();
  update();
}

void PictureView::SetOverlayShown(bool shown) {
  overlay_shown_ = shown;
  update();
}

int64_t PictureView::GridSamples() const {
  return grid_ ? static_cast<int64_t>(grid_->lowest.size()) : -1;
}

int64_t PictureView::TintedSamples() const {
  if (!grid_) return -1;
  return std::count_if(grid_->lowest.begin(), grid_->lowest.end(),
                       [this](uint8_t l) { return l <= permit_level_; });
}

void PictureView::Work() {
  for (;;) {
    Request request;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || pending_.has_value(); });
      if (stop_) return;
      request = std::move(*pending_);
      pending_.reset();
    }
    Result result;
    QImageReader reader(QString::fromStdString(request.path.string()));
    reader.setDecideFormatFromContent(true);
    const QSize full = reader.size();
    if (full.isValid() && !full.isEmpty()) {
      reader.setScaledSize(
          full.scaled(QSize(kShownSide, kShownSide), Qt::KeepAspectRatio)
              .boundedTo(full)
              .expandedTo(QSize(1, 1)));
      result.image = reader.read();
    }
    try {
      // The grid as the pass sampled it; a grid too large to hold is
      // thinned by a whole factor each way, still on the same points.
      Grid grid;
      grid.width = request.width;
      grid.height = request.height;
      const int step = std::max(1, request.accuracy_level);
      auto count_at = [&grid](int64_t s) {
        return ((grid.width - 1) / s + 1) * ((grid.height - 1) / s + 1);
      };
      while (grid.width > 0 && grid.height > 0 &&
             count_at(int64_t{step} * grid.thinning) > kMaxHeldSamples) {
        ++grid.thinning;
      }
      grid.step = step * grid.thinning;
      const LoadedPicture held =
          LoadPicture(request.path, grid.step, CurrentCollection().Limits());
      if (result.image.isNull()) result.image = ToImage(held.preview);
      static_cast<SampleGrid&>(grid) = GridOf(held, false);
      result.grid = std::move(grid);
    } catch (const std::exception& e) {
      result.error = QString::fromUtf8(e.what());
    }
    hand_back_.Post(
        [this, id = request.id, result = std::move(result)]() mutable {
          Take(id, std::move(result));
        });
  }
}

void PictureView::Take(uint64_t id, Result result) {
  {
    std::lock_guard lock(mutex_);
    if (id != latest_) return;  // another picture was asked for since
  }
  image_ = std::move(result.image);
  grid_ = std::move(result.grid);
  message_ = result.error.isEmpty() ? QString()
                                    : tr("読み込めません: ") + result.error;
  RebuildOverlay();
  update();
  emit Loaded();
}

void PictureView::RebuildOverlay() {
  overlay_ = QImage();
  if (!grid_ || grid_->cols == 0 || grid_->rows == 0) return;
  // One pixel a sample: skin samples tinted as the explained pictures are,
  // the others clear over the picture.
  MarkedRaster marks = DrawSampleMarks(*grid_, permit_level_, 1);
  overlay_ = QImage(marks.rgba.data(), marks.width, marks.height,
                    qsizetype{marks.width} * 4, QImage::Format_RGBA8888)
                 .copy();
}

void PictureView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(40, 40, 40));
  if (image_.isNull()) {
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, message_);
    return;
  }
  // The picture's own size sets the proportions (the decoded image may be
  // a scaled one).
  const QSizeF picture_size =
      grid_ ? QSizeF(grid_->width, grid_->height) : QSizeF(image_.size());
  const QSizeF fitted =
      picture_size.scaled(QSizeF(size()), Qt::KeepAspectRatio);
  const QRectF target((width() - fitted.width()) / 2,
                      (height() - fitted.height()) / 2, fitted.width(),
                      fitted.height());
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.drawImage(target, image_);
  if (!overlay_shown_ || overlay_.isNull()) return;
  // Each sample tints the cell around its point: half a step each side.
  const double scale = target.width() / picture_size.width();
  const double step = grid_->step * scale;
  const QRectF cells(target.left() - step / 2, target.top() - step / 2,
                     step * grid_->cols, step * grid_->rows);
  painter.setClipRect(target);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(cells, overlay_);
  if (step >= 6 && grid_->cols * grid_->rows <= 40000) {
    // Cells large on the screen: every sample point as a small dot, in the
    // explained pictures' colours (white on skin, black elsewhere).
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    const QColor skin(kSkinDot.r, kSkinDot.g, kSkinDot.b, 220);
    const QColor other(kOtherDot.r, kOtherDot.g, kOtherDot.b, 220);
    const uint8_t* lowest = grid_->lowest.data();
    for (int64_t y = 0; y < grid_->rows; ++y) {
      for (int64_t x = 0; x < grid_->cols; ++x) {
        painter.setBrush(*lowest++ <= permit_level_ ? skin : other);
        painter.drawEllipse(
            QPointF(target.left() + x * step, target.top() + y * step), 1.5,
            1.5);
      }
    }
  }
}

}  // namespace vesk::tune
