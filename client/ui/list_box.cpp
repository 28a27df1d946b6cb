#include "client/ui/list_box.h"

#include "client/ui/message_boxes.h"

#include <QHeaderView>
#include <QItemSelectionModel>

namespace mv {

int TListBoxModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant TListBoxModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= lines_.size()) return {};
    return lines_.at(index.row());
}

void TListBoxModel::Append(const QString& line) {
    const int row = static_cast<int>(lines_.size());
    beginInsertRows({}, row, row);
    lines_.append(line);
    endInsertRows();
}

void TListBoxModel::Clear() { SetLines({}); }

void TListBoxModel::SetLines(const QStringList& lines) {
    beginResetModel();
    lines_ = lines;
    endResetModel();
}

TListBox::TListBox(QWidget* parent) : QTableView(parent) {
    setModel(&model_);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setShowGrid(false);
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 2);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
}

void TListBox::Add(const QString& line) {
    model_.Append(line);
    const QModelIndex last = model_.index(Count() - 1, 0);
    selectionModel()->setCurrentIndex(last, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollToBottom();
}

void TListBox::Add(const std::string& bytes) { Add(FromLocalBytes(bytes)); }

int TListBox::Count() const { return model_.rowCount(); }

QString TListBox::Item(int index) const {
    return index >= 0 && index < Count() ? model_.Lines().at(index) : QString();
}

void TListBox::SetItems(const QStringList& lines) { model_.SetLines(lines); }

int TListBox::ItemIndex() const {
    const QModelIndex current = selectionModel()->currentIndex();
    return current.isValid() && selectionModel()->isSelected(current) ? current.row() : -1;
}

void TListBox::Clear() { model_.Clear(); }

} // namespace mv
