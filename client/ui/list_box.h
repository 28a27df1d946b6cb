#pragma once
// The window's list boxes (screen log, trace view, the hidden work lists).
// A list view that measured every line would spend about a second per new
// line at 50000 lines; a one-column table with fixed row heights over an
// append-only model stays flat, so the screen log keeps up with long runs.
// Lines are never cut: the column is as wide as the widest line (measured
// once, when the line comes), and a horizontal scroll bar shows when that is
// wider than the box.

#include <QAbstractListModel>
#include <QStringList>
#include <QTableView>
#include <string>

namespace mv {

class TListBoxModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    void Append(const QString& line);
    void Clear();
    void SetLines(const QStringList& lines);
    const QStringList& Lines() const { return lines_; }

private:
    QStringList lines_;
};

class TListBox : public QTableView {
public:
    explicit TListBox(QWidget* parent = nullptr);

    // Adds the line at the end and makes it the selected entry, which
    // scrolls it into view.
    void Add(const QString& line);
    void Add(const std::string& bytes);
    int Count() const;
    QString Item(int index) const;
    const QStringList& Items() const { return model_.Lines(); }
    void SetItems(const QStringList& lines);
    // The selected entry, -1 for none.
    int ItemIndex() const;
    void Clear();

    // Up and down only: a line wider than the box must not pull the view
    // back to the lines' start whenever a new line is shown.
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int LineWidth(const QString& line) const;
    void Remeasure();
    void FitColumn();
    void FitRows();

    TListBoxModel model_;
    int widest_ = 0;  // pixels of the widest line, with the cell's margins
};

} // namespace mv
