// The windows are laid out at fixed pixel places: every caption must fit
// its control and stay clear of its neighbours in the font the windows get
// here, and in each installed face of that font alone (the fonts scripts/
// install-deps.sh installs), in English and with the shipped language file.
#include "client/client.h"
#include "client/ui/dialogs/dialog_controls.h"
#include "client/ui/main_window.h"
#include "client/ui/window_font.h"
#include "tests/ui/window_fixture.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

QString Shown(QString text) {
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(u'&');
    text.replace(u'\x01', u'&');
    return text;
}

// The room a text takes when drawn from its origin: its advance (a full-width
// colon's ink sits mid-cell, but the label still needs the whole cell) or,
// when the ink reaches further (the logo's bold italic slant), the ink.
int Needs(const QFont& font, const QString& text) {
    const QFontMetrics metrics(font);
    return std::max(metrics.horizontalAdvance(text), metrics.boundingRect(text).right() + 1);
}

// The widget's place in the window's coordinates, whatever panel holds it.
QRect InWindow(const QWidget* w, const QWidget& window) {
    return QRect(w->mapTo(&window, QPoint(0, 0)), w->size());
}

// Every label, check box, radio button and button of the window whose text
// is wider than the control, and the title when the window is narrower than
// a window manager's title bar needs for it, as "name: text (needs N, has M)".
std::vector<std::string> Clipped(QWidget& window) {
    std::vector<std::string> out;
    auto report = [&](QWidget* w, const QString& text, int needs, int has) {
        if (needs > has)
            out.push_back(w->objectName().toStdString() + ": " + text.toStdString() + " (needs " +
                          std::to_string(needs) + ", has " + std::to_string(has) + ")");
    };
    report(&window, window.windowTitle(), mv::TitleBarWidth(window), window.width());
    // A text must also stay clear of the controls beside it, in whatever
    // panel they lie: a label that is wider than its text may still run
    // under the edit next to it. `drawn` is in the window's coordinates.
    auto runsInto = [&](QWidget* w, const QString& text, const QRect& drawn) {
        for (QWidget* other : window.findChildren<QWidget*>()) {
            if (other == w || other->objectName().isEmpty() || other->objectName().startsWith("qt_") ||
                !other->isVisible() || qobject_cast<QLabel*>(other) || other->isWindow() ||
                other->isAncestorOf(w) || w->isAncestorOf(other))
                continue;
            const QRect place = InWindow(other, window);
            if (drawn.intersects(place) && !place.contains(drawn))
                out.push_back(w->objectName().toStdString() + ": " + text.toStdString() + " runs into " +
                              other->objectName().toStdString());
        }
    };
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (label->text().isEmpty() || !label->isVisible() || label->objectName().startsWith("StatusPanel")) continue;
        const QString text = label->buddy() ? Shown(label->text()) : label->text();
        const int needs = Needs(label->font(), text);
        report(label, text, needs, label->contentsRect().width());
        const QRect area = InWindow(label, window);
        const int left = label->alignment() & Qt::AlignRight     ? area.right() + 1 - needs
                         : label->alignment() & Qt::AlignHCenter ? area.center().x() - needs / 2
                                                                 : area.left();
        runsInto(label, text, QRect(left, area.top(), needs, area.height()));
    }
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (button->text().isEmpty()) continue;
        const QString text = Shown(button->text());
        if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button)) {
            report(button, text, button->sizeHint().width(), button->width());
            if (button->isVisible())
                runsInto(button, text,
                         QRect(InWindow(button, window).topLeft(), QSize(button->sizeHint().width(), button->height())));
        }
        else if (qobject_cast<QPushButton*>(button))
            report(button, text, Needs(button->font(), text) + 4, button->width());
    }
    return out;
}

using LayoutFitTest = mvtest::WindowFolderTest;

// scripts/screenshots.sh takes the README's pictures from this run: with
// MV_SCREENSHOT_DIR set, the window as checked is saved there.
void Picture(QWidget& window, const char* file) {
    if (const char* folder = std::getenv("MV_SCREENSHOT_DIR"))
        EXPECT_TRUE(window.grab().save(QString::fromLocal8Bit(folder) + "/" + file)) << file;
}

// The faces of the window font that are installed here, each alone: the
// layouts must hold in whichever of them a machine ends up with.
std::vector<QFont> InstalledFaces() {
    std::vector<QFont> faces;
    for (const QString& family : mv::WindowFont(12).families()) {
        if (!QFontDatabase::hasFamily(family)) continue;
        QFont face(family);
        face.setPixelSize(12);
        faces.push_back(face);
    }
    return faces;
}

TEST_F(LayoutFitTest, EveryCaptionFitsItsControl) {
    const std::vector<QFont> faces = InstalledFaces();
    ASSERT_FALSE(faces.empty()) << "none of the window font's faces is installed";
    mv::TFormMarvolt window(folder, {});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.Button1->show();
    for (const auto& clipped : Clipped(window)) ADD_FAILURE() << "main window " << clipped;
    Picture(window, "main-window.png");
    for (const QFont& face : faces) {
        window.setFont(face);
        for (const auto& clipped : Clipped(window))
            ADD_FAILURE() << "main window in " << face.family().toStdString() << ": " << clipped;
    }

    mv::Client& client = window.Engine();
    client.LanguageFile = "mvEnglish.ini";
    for (const auto& [name, make] : mvtest::Dialogs(client, &window)) {
        SCOPED_TRACE(name);
        std::unique_ptr<QDialog> dialog = make();
        dialog->show();  // the language file is applied on showing
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        for (const auto& clipped : Clipped(*dialog)) ADD_FAILURE() << name << " dialog " << clipped;
        if (name == "FormBasSet") {
            Picture(*dialog, "basic-preferences.png");
            // The folded proxy part is hidden: unfolded, its captions are
            // checked as well, here and in every face.
            dialog->findChild<QPushButton*>("Btn_Proxy")->click();
            for (const auto& clipped : Clipped(*dialog)) ADD_FAILURE() << name << " dialog unfolded " << clipped;
        }
        for (const QFont& face : faces) {
            dialog->setFont(face);
            for (const auto& clipped : Clipped(*dialog))
                ADD_FAILURE() << name << " dialog in " << face.family().toStdString() << ": " << clipped;
        }
        dialog->reject();
    }
}

} // namespace
