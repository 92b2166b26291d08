// Paints one cell of the grid: the thumbnail (asked for when it is not in
// the cache), the verdict as a coloured badge with the skin share, the mark,
// and the file name.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRect>
#include <QSize>
#include <QStyledItemDelegate>
#include <functional>

#include "tune/judged_list.h"
#include "tune/thumbnail_cache.h"

namespace vesk::tune {

class GridDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  // `request` is called for a cell painted without its thumbnail.
  GridDelegate(const JudgedList* const* list, ThumbnailCache* cache,
               std::function<void(int64_t)> request, QObject* parent = nullptr);

  static QSize ThumbnailSize() { return {120, 90}; }
  static QSize CellSize() { return {132, 136}; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;

 private:
  // The parts of a cell. The thumbnail fills `area` (asked for when
  // missing); the badge's top edge is at `top`, and it returns its place.
  void PaintThumbnail(QPainter* painter, const JudgedList& list,
                      int64_t picture, const QRect& area,
                      const QPalette& palette) const;
  static QRect PaintBadge(QPainter* painter, const Judgement& j,
                          const QRect& cell, int top);
  static void PaintMark(QPainter* painter, Mark mark, const QRect& thumb_area,
                        const QFont& font);

  const JudgedList* const* list_;
  ThumbnailCache* cache_;
  std::function<void(int64_t)> request_;
};

// The badge colour of each verdict.
QColor ShownColour(Shown shown);

}  // namespace vesk::tune
