// The grid's model: one row per picture shown, in the order of the sort and
// the filter, over the judged list the window holds. The rows say only which
// picture they show; the delegate paints it straight from the list, so a
// change of the levels costs no item and no variant per picture.
#pragma once

#include <QAbstractListModel>
#include <cstdint>
#include <vector>

#include "tune/judged_list.h"

namespace vesk::tune {

class PictureModel : public QAbstractListModel {
  Q_OBJECT

 public:
  // The picture's index in the judged list.
  static constexpr int kPictureRole = Qt::UserRole + 1;

  explicit PictureModel(QObject* parent = nullptr);

  // The list the rows point into; it outlives the model's use of it. Every
  // row is dropped.
  void SetList(const JudgedList* list);
  const JudgedList* list() const { return list_; }

  // Shows `order` (picture indexes). An unchanged order only repaints; one
  // of the same length is a layout change that keeps the selection; any
  // other resets the rows.
  void SetOrder(std::vector<int32_t> order);
  // Every row painted again (verdicts or thumbnails changed).
  void RepaintAll();
  void RepaintPicture(int64_t picture);

  const std::vector<int32_t>& order() const { return order_; }
  int64_t PictureAt(int row) const { return order_[static_cast<size_t>(row)]; }
  // The row showing `picture`, or -1.
  int RowOf(int64_t picture) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  void RebuildRows();

  const JudgedList* list_ = nullptr;
  std::vector<int32_t> order_;
  std::vector<int32_t> row_of_;  // by picture, -1 when not shown
};

// The name of a verdict as the window shows it ("肌色", "非肌色", ...).
QString ShownText(Shown shown);

}  // namespace vesk::tune
