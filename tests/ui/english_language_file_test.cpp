// The shipped English language file is a full one: it names every caption
// of every window with the window's own text. Texts applied to a window stay
// until another file names them, so a caption the English file leaves out
// keeps the other language's text after switching to English.
#include "client/client.h"
#include "client/ui/language_texts.h"
#include "client/ui/main_window.h"
#include "platform/ini_file.h"
#include "tests/ui/window_fixture.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

// "Component.Caption" -> the text it shows, for every component of the
// window that has a caption, and ".Caption" for the window's title. The
// status bar's panels show run-time texts and the language items their
// files' languages: no language file names them.
std::map<std::string, std::string> Captions(QWidget& window) {
    std::map<std::string, std::string> captions{{".Caption", window.windowTitle().toStdString()}};
    static const QRegularExpression languageItem(QStringLiteral("^m21\\d+$"));
    for (QObject* component : window.findChildren<QObject*>()) {
        const QString name = component->objectName();
        if (name.isEmpty() || name.startsWith("qt_") || name.startsWith("StatusPanel") ||
            languageItem.match(name).hasMatch())
            continue;
        // The parts of a file dialog the window holds are that dialog's, and
        // a control placed wholly outside the window is never seen.
        if (auto* widget = qobject_cast<QWidget*>(component);
            widget && (widget->window() != &window ||
                       !window.rect().intersects(QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size()))))
            continue;
        QString text;
        if (auto* button = qobject_cast<QAbstractButton*>(component)) text = button->text();
        else if (auto* label = qobject_cast<QLabel*>(component)) text = label->text();
        else if (auto* box = qobject_cast<QGroupBox*>(component)) text = box->title();
        else if (auto* menu = qobject_cast<QMenu*>(component)) text = menu->title();
        else if (auto* item = qobject_cast<QAction*>(component); item && !item->isSeparator()) text = item->text();
        if (!text.isEmpty()) captions[name.toStdString() + ".Caption"] = text.toStdString();
    }
    return captions;
}

std::map<std::string, std::string> Section(const std::string& file, const std::string& section) {
    std::map<std::string, std::string> lines;
    const mv::TIniFile ini(file, mv::TIniFile::Values::TrimAndUnquote);
    for (const auto& [key, value] : ini.ReadSectionValues(section)) lines[key] = value;
    return lines;
}

using EnglishLanguageFileTest = mvtest::WindowFolderTest;

TEST_F(EnglishLanguageFileTest, NamesEveryCaptionOfEveryWindowWithItsOwnText) {
    mv::TFormMarvolt window(folder, {});
    mv::Client& client = window.Engine();
    std::vector<std::pair<std::string, std::function<std::unique_ptr<QWidget>()>>> windows = {
        {"FormMarvolt", [&] { return std::make_unique<mv::TFormMarvolt>(folder, std::vector<std::string>{}); }},
    };
    for (auto& [section, make] : mvtest::Dialogs(client, &window))
        windows.emplace_back(section, [make] { return std::unique_ptr<QWidget>(make()); });
    for (const auto& [section, make] : windows) {
        SCOPED_TRACE(section);
        // As built, before a language file is applied (the dialogs apply
        // theirs when shown, the main window only a chosen one).
        std::unique_ptr<QWidget> built = make();
        const std::map<std::string, std::string> captions = Captions(*built);
        const std::map<std::string, std::string> lines = Section(english, section);
        std::string missing;
        for (const auto& [key, text] : captions) {
            const auto line = lines.find(key);
            if (line == lines.end()) missing += key + "=" + text + "\n";
            else EXPECT_EQ(line->second, text) << key;
        }
        if (!missing.empty()) ADD_FAILURE() << "[" << section << "] lacks:\n" << missing;
        for (const auto& [key, value] : lines)
            EXPECT_NE(mv::FindComponent(built.get(), key.substr(0, key.find('.'))), nullptr)
                << key << " names no component";
        // Read as the windows read it, the file gives back the same texts.
        mv::ApplyLanguageToForm(built.get(), english);
        EXPECT_EQ(Captions(*built), captions);
    }
}

TEST_F(EnglishLanguageFileTest, SwitchingToAnotherLanguageAndBackRestoresEveryCaption) {
    mv::TFormMarvolt window(folder, {});
    const std::map<std::string, std::string> builtIn = Captions(window);
    {
        std::ofstream other(folder + "Language/mvOther.ini");
        other << "[Info]\nLanguage=Other\n[FormMarvolt]\n";
        for (const auto& [key, text] : builtIn) other << key << "=Other " << text << "\n";
    }
    // The language items are made at start-up: a second window sees both files.
    mv::TFormMarvolt switched(folder, {});
    auto item = [&](const std::string& file) -> QAction* {
        for (QAction* action : switched.findChildren<QAction*>())
            if (action->objectName().startsWith("m21") && mv::ComponentHint(action) == file) return action;
        return nullptr;
    };
    ASSERT_NE(item("mvOther.ini"), nullptr);
    ASSERT_NE(item("mvEnglish.ini"), nullptr);
    mv::Client& client = switched.Engine();
    mv::LngClick(client, &switched, item("mvOther.ini"));
    for (const auto& [key, text] : Captions(switched))
        if (builtIn.count(key)) ASSERT_EQ(text, "Other " + builtIn.at(key)) << key;
    mv::LngClick(client, &switched, item("mvEnglish.ini"));
    for (const auto& [key, text] : Captions(switched))
        if (builtIn.count(key)) EXPECT_EQ(text, builtIn.at(key)) << key;
}

} // namespace
