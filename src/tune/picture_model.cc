/*
 * Maps view rows to pictures of a judged list it does not own. Two tables are kept as inverses:
 * order_ gives the picture of a row and row_of_ the row of a picture, so each change of order_ is
 * followed by RebuildRows before the views are told that the change is done. SetOrder picks the
 * mildest signal that fits, and data reads names and verdicts from the list at the moment of the
 * call.
 */
#include "tune/picture_model.h"

#include <QCoreApplication>
#include <QString>
#include <utility>

namespace vesk::tune {

PictureModel::PictureModel(QObject* parent) : QAbstractListModel(parent) {}

void PictureModel::SetList(const JudgedList* list) {
  beginResetModel();
  list_ = list;
  // Cleared before RebuildRows, which would otherwise use the old list's indexes in a table sized
  // for the new one.
  order_.clear();
  RebuildRows();
  endResetModel();
}

void PictureModel::RebuildRows() {
  // For a list of 4 pictures and order {2, 0} the table becomes {1, -1, 0, -1}. The loop checks no
  // bounds, so every index in order_ must lie within the list.
  row_of_.assign(list_ ? static_cast<size_t>(list_->size()) : 0, -1);
  for (size_t row = 0; row < order_.size(); ++row) {
    row_of_[static_cast<size_t>(order_[row])] = static_cast<int32_t>(row);
  }
}

void PictureModel::SetOrder(std::vector<int32_t> order) {
  if (order == order_) {
    RepaintAll();
    return;
  }
  if (order.size() != order_.size()) {
    beginResetModel();
    order_ = std::move(order);
    RebuildRows();
    endResetModel();
    return;
  }
  // The same rows in another order: the selection and the current picture
  // follow their pictures.
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const QModelIndexList before = persistentIndexList();
  // The pictures are noted while order_ is still the old one; after the move PictureAt would name
  // whatever now stands in those rows.
  std::vector<int64_t> pictures;
  pictures.reserve(static_cast<size_t>(before.size()));
  for (const QModelIndex& index : before)
    pictures.push_back(PictureAt(index.row()));
  order_ = std::move(order);
  RebuildRows();
  QModelIndexList after;
  after.reserve(before.size());
  for (const int64_t picture : pictures) {
    // An order of equal length can still hold other pictures. One that is gone has row -1, which
    // makes an invalid index, and its persistent index is dropped with it.
    after.push_back(index(RowOf(picture), 0));
  }
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void PictureModel::RepaintAll() {
  // Without rows the last row would be -1, not a valid index to signal.
  if (order_.empty()) return;
  emit dataChanged(index(0, 0), index(static_cast<int>(order_.size()) - 1, 0));
}

void PictureModel::RepaintPicture(int64_t picture) {
  const int row = RowOf(picture);
  if (row >= 0) emit dataChanged(index(row, 0), index(row, 0));
}

int PictureModel::RowOf(int64_t picture) const {
  if (picture < 0 || picture >= static_cast<int64_t>(row_of_.size())) return -1;
  return row_of_[static_cast<size_t>(picture)];
}

int PictureModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: only the invisible root has rows.
  return parent.isValid() ? 0 : static_cast<int>(order_.size());
}

QVariant PictureModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || list_ == nullptr ||
      index.row() >= static_cast<int>(order_.size())) {
    return {};
  }
  const int64_t picture = PictureAt(index.row());
  switch (role) {
    case kPictureRole:
      return QVariant::fromValue<qlonglong>(picture);
    case Qt::DisplayRole:
      return QString::fromStdString(list_->picture(picture).name);
    case Qt::ToolTipRole: {
      const Judgement& j = list_->judgement(picture);
      QString tip = QString::fromStdString(list_->RelativePath(picture)) +
                    QStringLiteral("\n") + ShownText(j.shown);
      // A negative share means there is none to show; 123 permille reads as 12.3%.
      if (j.share_permille >= 0) {
        tip += QStringLiteral("  %1%").arg(j.share_permille / 10.0, 0, 'f', 1);
      }
      return tip;
    }
    default:
      return {};
  }
}

// A free function has no tr() of its own, so each text names the model's translation context
// explicitly. A value that matches no case gives an empty string.
QString ShownText(Shown shown) {
  switch (shown) {
    case Shown::kPending:
      return QCoreApplication::translate("vesk::tune::PictureModel", "未判定");
    case Shown::kSkin:
      return QCoreApplication::translate("vesk::tune::PictureModel", "肌色");
    case Shown::kNonSkin:
      return QCoreApplication::translate("vesk::tune::PictureModel", "非肌色");
    case Shown::kThumbnail:
      return QCoreApplication::translate("vesk::tune::PictureModel",
                                         "サムネイル");
    case Shown::kBanner:
      return QCoreApplication::translate("vesk::tune::PictureModel", "バナー");
    case Shown::kUnchecked:
      return QCoreApplication::translate("vesk::tune::PictureModel",
                                         "判定なし");
    case Shown::kError:
      return QCoreApplication::translate("vesk::tune::PictureModel", "エラー");
  }
  return {};
}

}  // namespace vesk::tune
