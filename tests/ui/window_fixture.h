#pragma once
// For tests that build the windows: a scratch program folder holding the
// shipped English language file and the settings template, message boxes
// that answer at once, and each dialog of the main window made on demand.
#include "client/client.h"
#include "client/ui/message_boxes.h"
#include "client/ui/dialogs/form_adv_set.h"
#include "client/ui/dialogs/form_bas_set.h"
#include "client/ui/dialogs/form_clean_folder.h"
#include "client/ui/dialogs/form_exp_set.h"

#include <gtest/gtest.h>

#include <QDialog>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mvtest {

class WindowFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/mv-windows-XXXXXX";
        folder = std::string(mkdtemp(pattern)) + "/";
        std::filesystem::create_directories(folder + "Language");
        std::filesystem::copy_file(english, folder + "Language/mvEnglish.ini");
        std::filesystem::copy_file(MV_SOURCE_DIR "/client/template/Marvolt.ini", folder + "Marvolt.ini");
        previous = mv::SetBoxHook([](mv::BoxKind, const QString&) { return false; });
    }
    void TearDown() override {
        mv::SetBoxHook(previous);
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    const std::string english = MV_SOURCE_DIR "/Language/mvEnglish.ini";
    std::string folder;
    mv::BoxHook previous;
};

// The dialogs by the name of their section in a language file.
using DialogMaker = std::function<std::unique_ptr<QDialog>()>;
inline std::vector<std::pair<std::string, DialogMaker>> Dialogs(mv::Client& client, QWidget* parent) {
    return {
        {"FormBasSet", [&client, parent] { return std::make_unique<mv::TFormBasSet>(client, parent); }},
        {"FormAdvSet", [&client, parent] { return std::make_unique<mv::TFormAdvSet>(client, parent); }},
        {"FormExpSet", [&client, parent] { return std::make_unique<mv::TFormExpSet>(client, parent); }},
        {"FormCleanFolder", [&client, parent] { return std::make_unique<mv::TFormCleanFolder>(client, parent); }},
    };
}

} // namespace mvtest
