// The message boxes in the windows' font: nothing of the text is cut off.
#include "client/ui/message_boxes.h"
#include "client/ui/window_font.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>

namespace {

// The box's text as the screen shows it.
QImage Shown(const QString& text) {
    const auto box = mv::NewBox(mv::BoxKind::Error, text);
    box->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(box.get()));
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    return label ? label->grab().toImage() : QImage();
}

// The underscore of this font is drawn below its descent: on a wrapped
// box's last line, with no line beneath, it still shows.
TEST(MessageBox, TheUnderscoresOfTheLastLineShow) {
    const QFont old = QApplication::font();
    QApplication::setFont(mv::WindowFont(12));
    const QString start = QStringLiteral("ERROR:The text viewer could not be started, a long line that wraps. Set ");
    const QImage with = Shown(start + QStringLiteral("MV_TEXT_VIEWER"));
    const QImage without = Shown(start + QStringLiteral("MV TEXT VIEWER"));
    QApplication::setFont(old);
    ASSERT_FALSE(with.isNull());
    EXPECT_NE(with, without) << "the underscores were cut off";
}

} // namespace
