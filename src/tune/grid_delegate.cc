/*
 * Draws a grid cell from top to bottom: thumbnail, verdict badge, file name, with the user's mark
 * laid over the thumbnail. Everything shown is looked up afresh on each paint from the list and
 * the thumbnail cache, and the delegate keeps no state per picture. A cell without its thumbnail
 * is painted with a plain area and asks for the image through the callback, so a later repaint can
 * show it.
 */
#include "tune/grid_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <utility>

#include "tune/picture_model.h"

namespace vesk::tune {

// Holds the address of the owner's list pointer, not the list itself, so the owner can switch to
// another list and the next paint follows it. Neither that pointer nor the cache is owned here,
// and both have to outlive the delegate.
GridDelegate::GridDelegate(const JudgedList* const* list, ThumbnailCache* cache,
                           std::function<void(int64_t)> request,
                           QObject* parent)
    : QStyledItemDelegate(parent),
      list_(list),
      cache_(cache),
      request_(std::move(request)) {}

// Used for the badge and for the mark's disc, so a mark has the colour of the verdict it stands
// for. White text is drawn on these colours, so a new one has to be dark enough for it.
QColor ShownColour(Shown shown) {
  switch (shown) {
    case Shown::kPending:
      return QColor(150, 150, 150);
    case Shown::kSkin:
      return QColor(214, 110, 50);
    case Shown::kNonSkin:
      return QColor(60, 110, 170);
    case Shown::kThumbnail:
      return QColor(130, 80, 160);
    case Shown::kBanner:
      return QColor(30, 140, 130);
    case Shown::kUnchecked:
      return QColor(110, 110, 110);
    case Shown::kError:
      return QColor(200, 30, 40);
  }
  return Qt::gray;
}

QSize GridDelegate::sizeHint(const QStyleOptionViewItem&,
                             const QModelIndex&) const {
  // The size is the same for every cell and does not follow the font or the picture. A larger
  // thumbnail or font needs a larger CellSize().
  return CellSize();
}

void GridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
  const JudgedList* list = *list_;
  // Returns before painter->save(), so that each save has its restore.
  if (list == nullptr) return;
  // The picture's index in the list, which a sorted or filtered view does not share with its row.
  const int64_t picture = index.data(PictureModel::kPictureRole).toLongLong();
  const Judgement& j = list->judgement(picture);
  const Mark mark = list->mark(picture);
  const QRect cell = option.rect.adjusted(2, 2, -2, -2);
  painter->save();

  const bool selected = option.state & QStyle::State_Selected;
  const QPalette& palette = option.palette;
  painter->fillRect(cell, selected ? palette.highlight() : palette.base());
  const bool wrong = MarkIsWrong(mark, j);
  if (wrong) {
    // A mark the current levels go against: framed in red.
    painter->setPen(QPen(QColor(220, 20, 30), 3));
    // The 3-pixel pen is centred on the outline, so the rectangle is drawn in from the edge. In a
    // cell 128 wide the outline lies at offsets 1 and 126 and the stroke covers 0 to 2 and 125 to
    // 127, just inside.
    painter->drawRect(cell.adjusted(1, 1, -2, -2));
  }

  const QSize thumb_size = ThumbnailSize();
  const QRect thumb_area(cell.left() + (cell.width() - thumb_size.width()) / 2,
                         cell.top() + 4, thumb_size.width(),
                         thumb_size.height());
  PaintThumbnail(painter, *list, picture, thumb_area, palette);

  const QFont& font = option.font;
  // Has to come before PaintBadge, which measures its text with the painter's own font.
  painter->setFont(font);
  const QFontMetrics metrics(font);
  painter->setRenderHint(QPainter::Antialiasing, true);
  const QRect badge_rect =
      PaintBadge(painter, j, cell, thumb_area.bottom() + 4);
  // Painted after the thumbnail, or the image would cover it.
  if (mark != Mark::kNone) PaintMark(painter, mark, thumb_area, font);
  painter->setRenderHint(QPainter::Antialiasing, false);

  const QRect name_rect(cell.left() + 4, badge_rect.bottom() + 2,
                        cell.width() - 8, metrics.height());
  painter->setPen(selected ? palette.highlightedText().color()
                           : palette.text().color());
  // Shortened in the middle, so that the start of the name and its extension stay readable.
  painter->drawText(name_rect, Qt::AlignLeft | Qt::AlignVCenter,
                    metrics.elidedText(index.data(Qt::DisplayRole).toString(),
                                       Qt::ElideMiddle, name_rect.width()));
  painter->restore();
}

void GridDelegate::PaintThumbnail(QPainter* painter, const JudgedList& list,
                                  int64_t picture, const QRect& area,
                                  const QPalette& palette) const {
  const QImage* thumb = cache_->Find(picture);
  // The cache gives three answers: an image to draw, a null image, or no entry. A null image
  // leaves the area plain without a new request, or every repaint would ask again for it.
  if (thumb != nullptr && !thumb->isNull()) {
    // Shrinks to fit but does not enlarge. In an area of 120 by 90, an image of 240 by 120 is
    // drawn at 120 by 60, while one of 60 by 40 scales up to 120 by 80 and is bounded back to 60
    // by 40.
    const QSize shown = thumb->size()
                            .scaled(area.size(), Qt::KeepAspectRatio)
                            .boundedTo(thumb->size());
    const QRect target(area.left() + (area.width() - shown.width()) / 2,
                       area.top() + (area.height() - shown.height()) / 2,
                       shown.width(), shown.height());
    painter->drawImage(target, *thumb);
    return;
  }
  painter->fillRect(area, palette.alternateBase());
  // Asks only for pictures the pass has reached and could load. The request is repeated on each
  // paint until the cache has an entry, so the receiver has to cope with duplicates.
  if (thumb == nullptr && list.picture(picture).judged &&
      list.picture(picture).data.loaded) {
    request_(picture);
  }
}

QRect GridDelegate::PaintBadge(QPainter* painter, const Judgement& j,
                               const QRect& cell, int top) {
  // The badge: verdict and share on the verdict's colour.
  QString badge = ShownText(j.shown);
  // A share of -1 means the skin test did not run, while 0 is a real result and shows as 0.0%. A
  // share of 354 shows as 35.4%.
  if (j.share_permille >= 0) {
    badge += QStringLiteral(" %1%").arg(j.share_permille / 10.0, 0, 'f', 1);
  }
  if (j.shown == Shown::kError && j.error_number != 0) {
    badge += QStringLiteral(" %1").arg(j.error_number);
  }
  const QFontMetrics metrics(painter->font());
  const QRect badge_rect(
      cell.left() + 4, top,
      std::min(cell.width() - 8, metrics.horizontalAdvance(badge) + 10),
      metrics.height() + 2);
  QPainterPath path;
  path.addRoundedRect(QRectF(badge_rect), 4, 4);
  painter->fillPath(path, ShownColour(j.shown));
  // The pen stays white on return; paint() sets its own before it draws the name.
  painter->setPen(Qt::white);
  painter->drawText(badge_rect, Qt::AlignCenter, badge);
  return badge_rect;
}

void GridDelegate::PaintMark(QPainter* painter, Mark mark,
                             const QRect& thumb_area, const QFont& font) {
  // The mark: a disc in the top right corner of the thumbnail.
  const QRect disc(thumb_area.right() - 21, thumb_area.top() + 2, 20, 20);
  painter->setBrush(mark == Mark::kSkin ? ShownColour(Shown::kSkin)
                                        : ShownColour(Shown::kNonSkin));
  painter->setPen(QPen(Qt::white, 2));
  painter->drawEllipse(disc);
  painter->setPen(Qt::white);
  QFont bold = font;
  bold.setBold(true);
  painter->setFont(bold);
  painter->drawText(disc, Qt::AlignCenter,
                    mark == Mark::kSkin
                        //: The skin mark in the thumbnail's small disc.
                        ? tr("肌")
                        //: The not-skin mark in the thumbnail's small disc.
                        : tr("非"));
  // Only the font is put back here. The brush and pen are left changed until the restore() at the
  // end of paint().
  painter->setFont(font);
}

}  // namespace vesk::tune
