#pragma once
// What the dialog tests share: a scratch program folder with a settings
// file and a language file, a client over it, the message boxes recorded
// instead of shown, and helpers that drive a dialog as a user would.

#include "client/client.h"
#include "client/ui/message_boxes.h"
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mv::test {

// Root may delete a read-only file, so the file that must survive is made
// immutable (as chattr +i does); false where the file system refuses.
inline bool SetImmutable(const std::string& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/mv-dialog-XXXXXX";
        folder = std::string(mkdtemp(pattern)) + "/";
        client = std::make_unique<Client>(folder);
        previousHook = SetBoxHook([this](BoxKind kind, const QString& text) {
            boxes.push_back(text);
            boxKinds.push_back(kind);
            return false;
        });
    }
    void TearDown() override {
        SetBoxHook(previousHook);
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    std::string Ini() const { return folder + "Marvolt.ini"; }
    void Settings(const std::string& text) const { std::ofstream(Ini(), std::ios::binary) << text; }
    std::string Read(const char* section, const char* key) const {
        return TIniFile(Ini()).ReadString(section, key);
    }
    bool Has(const char* section, const char* key) const { return TIniFile(Ini()).ValueExists(section, key); }
    void Write(const char* section, const char* key, const std::string& value) const {
        TIniFile(Ini()).WriteString(section, key, value);
    }
    // A language file chosen as the client's current one.
    void Language(const std::string& text) {
        std::filesystem::create_directories(folder + "Language");
        std::ofstream(folder + "Language/mvTest.ini", std::ios::binary) << text;
        client->LanguageFile = "mvTest.ini";
    }

    // Shown and active, so clicks, keys and focus changes work as on a desktop.
    static void Show(QDialog& dialog) {
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    }

    template <class W>
    static W* Find(QWidget& dialog, const char* name) {
        W* widget = dialog.findChild<W*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Runs `answer` on the modal dialog the next action opens; a guard
    // closes any modal left over so a failing test cannot hang.
    static void WhenModal(std::function<void(QDialog*)> answer) {
        QTimer::singleShot(0, [answer] {
            QDialog* modal = nullptr;
            QTRY_VERIFY((modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) != nullptr);
            answer(modal);
        });
        QTimer::singleShot(5000, [] {
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) modal->reject();
        });
    }
    // The folder or file picker's answer: confirm with this path, or cancel.
    static void PickerChooses(const QString& path) {
        WhenModal([path](QDialog* modal) {
            auto* picker = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(picker, nullptr);
            if (picker->fileMode() == QFileDialog::Directory) picker->setDirectory(path);
            else picker->selectFile(path);
            QMetaObject::invokeMethod(picker, "accept");
        });
    }
    static void PickerCancelled() {
        WhenModal([](QDialog* modal) { modal->reject(); });
    }

    std::string folder;
    std::unique_ptr<Client> client;
    std::vector<QString> boxes;
    std::vector<BoxKind> boxKinds;
    BoxHook previousHook;
};

} // namespace mv::test
