// The window's list boxes: lines are never cut, a line wider than the box
// can be scrolled to its end.
#include "client/ui/list_box.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QScrollBar>
#include <QTest>

namespace {

TEST(ListBox, ALineWiderThanTheBoxCanBeScrolledToItsEnd) {
    mv::TListBox box;
    box.resize(473, 169);  // the screen log's size
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    QScrollBar* bar = box.horizontalScrollBar();

    box.Add(QStringLiteral("2024-01-02 03:04:05 INFO:a short line"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(bar->isVisible()) << "a scroll bar for lines that all fit";

    const QString line = QStringLiteral("2024-01-02 03:04:05 ERROR:") + QString(473, u'x') + QStringLiteral("END");
    ASSERT_EQ(line.size(), 502);
    box.Add(line);
    QCoreApplication::processEvents();
    ASSERT_TRUE(bar->isVisible());
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    // The whole text fits its cell (nothing left out with "..."), and with
    // the bar at its end the cell's end is inside the box.
    const QRect cell = box.visualRect(box.model()->index(1, 0));
    EXPECT_GE(cell.width(), QFontMetrics(box.font()).horizontalAdvance(line));
    EXPECT_LE(cell.right(), box.viewport()->width());
    EXPECT_GT(cell.right(), box.viewport()->width() - 10);

    box.Clear();
    QCoreApplication::processEvents();
    EXPECT_FALSE(bar->isVisible()) << "the scroll bar outlived the lines";
    box.SetItems({line});
    QCoreApplication::processEvents();
    EXPECT_TRUE(bar->isVisible());
}

} // namespace
