// The windows are laid out at fixed pixel places: every caption must fit
// its control in the font the windows get here (the fonts scripts/
// install-deps.sh installs), in English and with the shipped language file.
#include "client/client.h"
#include "client/ui/main_window.h"
#include "client/ui/message_boxes.h"
#include "settings/form_adv_set.h"
#include "settings/form_bas_set.h"
#include "settings/form_clean_folder.h"
#include "settings/form_exp_set.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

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

// Every label, check box, radio button and button of the window whose text
// is wider than the control, as "name: text (needs N, has M)".
std::vector<std::string> Clipped(QWidget& window) {
    std::vector<std::string> out;
    auto report = [&](QWidget* w, const QString& text, int needs, int has) {
        if (needs > has)
            out.push_back(w->objectName().toStdString() + ": " + text.toStdString() + " (needs " +
                          std::to_string(needs) + ", has " + std::to_string(has) + ")");
    };
    // A text must also stay clear of the controls beside it: a label that is
    // wider than its text may still run under the edit next to it.
    auto runsInto = [&](QWidget* w, const QString& text, const QRect& drawn) {
        for (QWidget* other : w->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (other == w || !other->isVisible() || qobject_cast<QLabel*>(other) || other->isWindow()) continue;
            if (drawn.intersects(other->geometry()) && !other->geometry().contains(drawn))
                out.push_back(w->objectName().toStdString() + ": " + text.toStdString() + " runs into " +
                              other->objectName().toStdString());
        }
    };
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (label->text().isEmpty() || !label->isVisible() || label->objectName().startsWith("StatusPanel")) continue;
        const QString text = label->buddy() ? Shown(label->text()) : label->text();
        // The logo is bold italic: its slant reaches past the advance.
        const int needs = QFontMetrics(label->font()).boundingRect(text).width();
        report(label, text, needs, label->contentsRect().width());
        const QRect area = label->geometry();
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
                runsInto(button, text, QRect(button->pos(), QSize(button->sizeHint().width(), button->height())));
        }
        else if (qobject_cast<QPushButton*>(button))
            report(button, text, QFontMetrics(button->font()).horizontalAdvance(text) + 4, button->width());
    }
    return out;
}

class LayoutFitTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/mv-layout-XXXXXX";
        folder = std::string(mkdtemp(pattern)) + "/";
        fs::create_directories(folder + "Language");
        fs::copy_file(MV_SOURCE_DIR "/Language/mvEnglish.ini", folder + "Language/mvEnglish.ini");
        fs::copy_file(MV_SOURCE_DIR "/client/template/Marvolt.ini", folder + "Marvolt.ini");
        previous = mv::SetBoxHook([](mv::BoxKind, const QString&) { return false; });
    }
    void TearDown() override {
        mv::SetBoxHook(previous);
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    std::string folder;
    mv::BoxHook previous;
};

TEST_F(LayoutFitTest, EveryCaptionFitsItsControl) {
    mv::TFormMarvolt window(folder, {});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.Button1->show();
    for (const auto& clipped : Clipped(window)) ADD_FAILURE() << "main window " << clipped;

    mv::Client& client = window.Engine();
    client.LanguageFile = "mvEnglish.ini";
    const std::pair<const char*, std::function<std::unique_ptr<QDialog>()>> dialogs[] = {
        {"basic", [&] { return std::make_unique<mv::TFormBasSet>(client, &window); }},
        {"advanced", [&] { return std::make_unique<mv::TFormAdvSet>(client, &window); }},
        {"expert", [&] { return std::make_unique<mv::TFormExpSet>(client, &window); }},
        {"cleaning", [&] { return std::make_unique<mv::TFormCleanFolder>(client, &window); }},
    };
    for (const auto& [name, make] : dialogs) {
        SCOPED_TRACE(name);
        std::unique_ptr<QDialog> dialog = make();
        dialog->show();  // the language file is applied on showing
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        for (const auto& clipped : Clipped(*dialog)) ADD_FAILURE() << name << " dialog " << clipped;
        dialog->reject();
    }
}

} // namespace
