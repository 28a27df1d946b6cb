// The window's list boxes: lines are never cut, a line wider than the box
// can be scrolled to its end.
#include "client/ui/list_box.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QScrollBar>
#include <QTest>

#include <string>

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

// New lines scroll the box to its end: the top row shown is whole, and so
// is the newest line, whatever the box's height and the scroll bar.
TEST(ListBox, TheTopAndTheLastRowShownAreWhole) {
    for (const int height : {169, 170, 171, 175, 180}) {
        for (const bool wide : {false, true}) {
            SCOPED_TRACE(std::to_string(height) + (wide ? " with a horizontal bar" : ""));
            mv::TListBox box;
            box.resize(473, height);
            box.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
            for (int i = 0; i < 40; ++i) box.Add(QStringLiteral("2024-01-02 03:04:05 INFO:line %1").arg(i));
            if (wide) box.Add(QString(600, u'x'));
            QCoreApplication::processEvents();
            const QRect top = box.visualRect(box.indexAt(QPoint(1, 0)));
            const QRect last = box.visualRect(box.model()->index(box.Count() - 1, 0));
            EXPECT_GE(top.top(), 0);
            EXPECT_LE(last.bottom(), box.viewport()->height() - 1);
        }
    }
}

} // namespace
