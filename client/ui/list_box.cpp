#include "client/ui/list_box.h"

#include "client/ui/message_boxes.h"

#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>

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
    // The column is sized by FitColumn, never stretched: a stretched column
    // is as wide as the box and cuts longer lines with "...".
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setTextElideMode(Qt::ElideNone);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 2);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    // The strip below the last whole row (FitRows) in the list's colour.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    FitColumn();
}

int TListBox::LineWidth(const QString& line) const {
    // The item view's text margin on either side, plus one pixel of slack.
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    return fontMetrics().horizontalAdvance(line) + 2 * margin + 1;
}

void TListBox::Remeasure() {
    widest_ = 0;
    for (const QString& line : model_.Lines()) widest_ = std::max(widest_, LineWidth(line));
    FitColumn();
}

void TListBox::FitColumn() { setColumnWidth(0, std::max(widest_, viewport()->width())); }

// Rows scroll one at a time, and at the bottom the table aligns the last
// row with the viewport's lower edge: in a viewport that is not a whole
// number of rows high the top row is then cut through. The viewport is
// kept to whole rows, the rest a blank strip below it.
void TListBox::FitRows() {
    const int row = std::max(1, verticalHeader()->defaultSectionSize());
    const int strip = (viewport()->height() + viewportMargins().bottom()) % row;
    if (strip != viewportMargins().bottom()) setViewportMargins(0, 0, 0, strip);
}

void TListBox::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid()) return;
    // Rows scroll one at a time: the vertical bar's value is the top row.
    const int row = index.row();
    const int visible = std::max(1, viewport()->height() / std::max(1, verticalHeader()->defaultSectionSize()));
    QScrollBar* bar = verticalScrollBar();
    int top = bar->value();
    switch (hint) {
    case PositionAtTop: top = row; break;
    case PositionAtBottom: top = row - visible + 1; break;
    case PositionAtCenter: top = row - visible / 2; break;
    case EnsureVisible:
        if (row < top) top = row;
        else if (row >= top + visible) top = row - visible + 1;
        break;
    }
    bar->setValue(top);
}

void TListBox::resizeEvent(QResizeEvent* event) {
    // A list at its end stays there when it shrinks (the horizontal bar
    // shows up), so the newest line is not hidden under the bar.
    QScrollBar* bar = verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    QTableView::resizeEvent(event);
    FitColumn();
    FitRows();
    if (atEnd) bar->setValue(bar->maximum());
}

void TListBox::changeEvent(QEvent* event) {
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 2);
        Remeasure();
        FitRows();
    }
}

void TListBox::Add(const QString& line) {
    if (const int width = LineWidth(line); width > widest_) {
        widest_ = width;
        FitColumn();
    }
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

void TListBox::SetItems(const QStringList& lines) {
    model_.SetLines(lines);
    Remeasure();
}

int TListBox::ItemIndex() const {
    const QModelIndex current = selectionModel()->currentIndex();
    return current.isValid() && selectionModel()->isSelected(current) ? current.row() : -1;
}

void TListBox::Clear() {
    model_.Clear();
    widest_ = 0;
    FitColumn();
}

} // namespace mv
