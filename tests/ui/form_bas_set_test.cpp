// The basic preferences dialog driven as a user would, against a settings
// file in a scratch folder.
#include "client/ui/dialogs/form_bas_set.h"

#include "cipher/password_cipher.h"
#include "dialog_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace mv::test {
namespace {

// Reads the whole file in binary mode, so line ends and bytes outside UTF-8 come back unchanged;
// the tests compare two snapshots of the settings file with it.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const char* kPresets =
    "[Default]\r\nInternet=edi.example.net\r\nInterport=2121\r\nLAN=10.0.0.5\r\nLANport=21\r\n";

// Every test here writes the settings file first and then opens the dialog, because the dialog
// reads the file while it is built and shown.
class BasSetTest : public DialogTest {
protected:
    // The test owns the returned dialog. Assigning a new one to the same pointer destroys the
    // earlier dialog.
    std::unique_ptr<TFormBasSet> Open() {
        auto dialog = std::make_unique<TFormBasSet>(*client);
        Show(*dialog);
        return dialog;
    }
    static QLineEdit* Edit(QWidget& d, const char* name) { return Find<QLineEdit>(d, name); }
    static void ClickOK(QWidget& d) { QTest::mouseClick(Find<QPushButton>(d, "Btn_OK"), Qt::LeftButton); }
};

// One row per stored NetType: which radio starts checked, what the host edit shows, whether the
// host and port edits can be edited, and what OK writes back.
struct NetTypeCase {
    const char* stored;
    const char* checkedRadio;  // nullptr: none
    const char* shownHost;
    bool hostEnabled;
    const char* writtenNetType;
    const char* writtenHost;
    const char* writtenPort;
};

TEST_F(BasSetTest, NetTypeChoosesPresetAndOkCopiesItIntoHostAndPort) {
    const NetTypeCase cases[] = {
        // The stored net type, left alone, keeps its case; the preset shown
        // in place of the stored host and port is what OK confirms.
        {"lan", "RadioButton2", "10.0.0.5", false, "lan", "10.0.0.5", "21"},
        {"INTERNET", "RadioButton1", "edi.example.net", false, "INTERNET", "edi.example.net", "2121"},
        {"custom", "RadioButton3", "own.host", true, "custom", "own.host", "990"},
        {"Dial", nullptr, "own.host", true, "Dial", "own.host", "990"},
    };
    for (const NetTypeCase& c : cases) {
        SCOPED_TRACE(c.stored);
        // The file is rewritten for each row, so each row starts from the same file except for its
        // NetType.
        Settings(std::string("[Options]\r\nNetType=") + c.stored + "\r\nHost=own.host\r\nPort=990\r\n" + kPresets);
        auto d = Open();
        // Exactly the expected radio must be checked. When checkedRadio is null, none may be. The
        // null test comes first so that no std::string is built from a null pointer.
        for (const char* radio : {"RadioButton1", "RadioButton2", "RadioButton3"})
            EXPECT_EQ(Find<QRadioButton>(*d, radio)->isChecked(), c.checkedRadio && std::string(radio) == c.checkedRadio);
        EXPECT_EQ(Edit(*d, "Edit_HostAdress")->text().toStdString(), c.shownHost);
        EXPECT_EQ(Edit(*d, "Edit_HostAdress")->isEnabled(), c.hostEnabled);
        EXPECT_EQ(Edit(*d, "Edit_Port")->isEnabled(), c.hostEnabled);
        // A successful OK hides the dialog, which is checked before the written values are read.
        ClickOK(*d);
        EXPECT_FALSE(d->isVisible());
        EXPECT_EQ(Read("Options", "NetType"), c.writtenNetType);
        EXPECT_EQ(Read("Options", "Host"), c.writtenHost);
        EXPECT_EQ(Read("Options", "Port"), c.writtenPort);
    }
}

// The [Default] section here has no Internet key and no ports, so radio 1 shows an empty host.
// Going back to radio 3 must bring back the stored own.host and 990 after the preset clicks.
TEST_F(BasSetTest, EachNetTypeClickShowsTheStoredValuesAndAnEmptyPresetIsWrittenEmpty) {
    Settings("[Options]\r\nNetType=Custom\r\nHost=own.host\r\nPort=990\r\n[Default]\r\nLAN=10.0.0.5\r\n");
    auto d = Open();
    QTest::mouseClick(Find<QRadioButton>(*d, "RadioButton1"), Qt::LeftButton);
    EXPECT_EQ(Edit(*d, "Edit_HostAdress")->text(), "");
    QTest::mouseClick(Find<QRadioButton>(*d, "RadioButton2"), Qt::LeftButton);
    EXPECT_EQ(Edit(*d, "Edit_HostAdress")->text(), "10.0.0.5");
    QTest::mouseClick(Find<QRadioButton>(*d, "RadioButton3"), Qt::LeftButton);
    EXPECT_EQ(Edit(*d, "Edit_HostAdress")->text(), "own.host");
    EXPECT_EQ(Edit(*d, "Edit_Port")->text(), "990");
    // Choosing Internet with a click makes OK write the spelling "Internet", and the empty host
    // and port of the missing preset.
    QTest::mouseClick(Find<QRadioButton>(*d, "RadioButton1"), Qt::LeftButton);
    ClickOK(*d);
    EXPECT_EQ(Read("Options", "NetType"), "Internet");
    EXPECT_EQ(Read("Options", "Host"), "");
    EXPECT_EQ(Read("Options", "Port"), "");
}

TEST_F(BasSetTest, PasswordsAreShownInClearAndWrittenEnciphered) {
    // The same key builds the stored cipher text and checks what OK writes, so the test depends on
    // the dialog using this key too.
    const std::string key = PasswordKey();
    Settings("[Options]\r\nPassword=" + EncryptToHex("ftp-pass", key) + "\r\n[Proxy]\r\nPassword=" +
             EncryptToHex("px", key) + "\r\n");
    auto d = Open();
    EXPECT_EQ(Edit(*d, "Edit_PWD")->text(), "ftp-pass");
    EXPECT_EQ(Edit(*d, "Edit_ProxyPWD")->text(), "px");
    // Shown as one "*" a character, not the style's wide dots.
    EXPECT_EQ(Edit(*d, "Edit_PWD")->displayText(), "********");
    EXPECT_EQ(Edit(*d, "Edit_ProxyPWD")->displayText(), "**");
    // The main password is replaced by typing and the proxy password is emptied, so OK must
    // encipher one value and write the other empty.
    Edit(*d, "Edit_PWD")->clear();
    QTest::keyClicks(Edit(*d, "Edit_PWD"), "8chars!!");
    Edit(*d, "Edit_ProxyPWD")->clear();
    ClickOK(*d);
    const std::string stored = Read("Options", "Password");
    // Eight typed characters give 16 hex digits, that is two digits for each of 8 bytes.
    EXPECT_EQ(stored.size(), 16u);
    EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF"), std::string::npos) << stored;
    EXPECT_EQ(DecryptFromHex(stored, key), "8chars!!");
    // An emptied password is written as an empty value. Its key stays in the file and is not
    // removed.
    EXPECT_EQ(Read("Proxy", "Password"), "");
    EXPECT_TRUE(Has("Proxy", "Password"));

    // Reopening reads the new cipher text back, which proves that what OK writes deciphers to the
    // typed text.
    auto again = Open();
    EXPECT_EQ(Edit(*again, "Edit_PWD")->text(), "8chars!!");
}

// Only "2" and "3" select their own index here. "7" and "socks" fall back to index 0, yet OK
// writes them back as stored, as does the non-boolean "yes".
TEST_F(BasSetTest, ProxyTypeAndAuthenticationReadStrictlyAndWriteTheChoice) {
    struct Case {
        const char* type;
        const char* auth;
        int index;
        const char* writtenType;
        const char* writtenAuth;
    };
    // Left alone, OK keeps what the file holds, also where the dialog
    // shows another value (PickingAProxyType... writes a choice).
    const Case cases[] = {
        {"7", "yes", 0, "7", "yes"},
        {"socks", "1", 0, "socks", "1"},
        {"2", "1", 2, "2", "1"},
        {"3", "0", 3, "3", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Settings(std::string("[Proxy]\r\nProxyType=") + c.type + "\r\nAuthentication=" + c.auth +
                 "\r\nHost=socks.lan\r\nPort=1080\r\n");
        auto d = Open();
        auto* combo = Find<QComboBox>(*d, "ComboBoxProxy");
        EXPECT_EQ(combo->currentIndex(), c.index);
        // Index 0 disables the proxy host and the Required box; any other index enables them.
        EXPECT_EQ(Edit(*d, "Edit_ProxyHost")->isEnabled(), c.index != 0);
        EXPECT_EQ(Find<QCheckBox>(*d, "CheckRequired")->isEnabled(), c.index != 0);
        EXPECT_EQ(Edit(*d, "Edit_ProxyHost")->text(), "socks.lan");
        ClickOK(*d);
        EXPECT_EQ(Read("Proxy", "ProxyType"), c.writtenType);
        EXPECT_EQ(Read("Proxy", "Authentication"), c.writtenAuth);
        // The stored proxy port passes through OK unchanged in every row.
        EXPECT_EQ(Read("Proxy", "Port"), "1080");
    }
}

// Setting the proxy type from code runs no handler, so the enabled state does not change. Only a
// choice made by the user through the combo enables the proxy controls.
TEST_F(BasSetTest, PickingAProxyTypeEnablesItsControlsButCodeDoesNot) {
    Settings("[Proxy]\r\nProxyType=0\r\nAuthentication=0\r\n");
    auto d = Open();
    QTest::mouseClick(Find<QPushButton>(*d, "Btn_Proxy"), Qt::LeftButton);  // unfold
    auto* combo = Find<QComboBox>(*d, "ComboBoxProxy");
    combo->setCurrentIndex(3);  // from code: no change handler
    EXPECT_FALSE(Edit(*d, "Edit_ProxyHost")->isEnabled());
    combo->setFocus();
    // From the index 3 set in code, one Up moves to 2; the key press is what counts as the user's
    // choice.
    QTest::keyClick(combo, Qt::Key_Up);  // the user's pick: index 2
    EXPECT_EQ(combo->currentIndex(), 2);
    EXPECT_TRUE(Edit(*d, "Edit_ProxyHost")->isEnabled());
    EXPECT_TRUE(Edit(*d, "Edit_ProxyPWD")->isEnabled());
    // Ticking Required is what makes OK write Authentication=1.
    Find<QCheckBox>(*d, "CheckRequired")->click();
    ClickOK(*d);
    EXPECT_EQ(Read("Proxy", "ProxyType"), "2");
    EXPECT_EQ(Read("Proxy", "Authentication"), "1");
}

// firm01 and FIRM01X differ, so the box starts unticked and the sender edit can be edited. Ticking
// copies the user name in upper case, firm01 becomes FIRM01, and disables the edit.
TEST_F(BasSetTest, SenderFollowsTheUserNameWhileTheBoxIsTicked) {
    Settings("[Options]\r\nUserID=firm01\r\nFileSender=FIRM01X\r\n");
    auto d = Open();
    auto* box = Find<QCheckBox>(*d, "CheckSender");
    auto* sender = Edit(*d, "Edit_FileSender");
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(sender->isEnabled());
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(sender->text(), "FIRM01");
    EXPECT_FALSE(sender->isEnabled());
    // While the box is ticked, each key typed into the user name is copied to the sender, so "b"
    // gives FIRM01B.
    QTest::keyClicks(Edit(*d, "Edit_UID"), "b");
    EXPECT_EQ(sender->text(), "FIRM01B");
    QTest::keyClicks(Edit(*d, "Edit_ProxyUID"), "p");  // also follows the FTP user name
    EXPECT_EQ(sender->text(), "FIRM01B");
    // Unticking leaves the copied text in place and makes the sender editable again.
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(sender->isEnabled());
    QTest::keyClicks(sender, "q");
    EXPECT_EQ(sender->text(), "FIRM01BQ");  // typed in upper case
    ClickOK(*d);
    EXPECT_EQ(Read("Options", "FileSender"), "FIRM01BQ");
    // The user name is written as typed, in lower case, while the sender was kept in upper case.
    EXPECT_EQ(Read("Options", "UserID"), "firm01b");
}

// Firm01 and fIRM01 count as equal because the comparison ignores case. An empty file gives two
// empty values, which are equal too, so in both cases the box starts ticked.
TEST_F(BasSetTest, SenderEqualToTheUserInAnyCaseTicksTheBoxAtLoad) {
    for (const char* settings : {"[Options]\r\nUserID=Firm01\r\nFileSender=fIRM01\r\n", "[Options]\r\n"}) {
        SCOPED_TRACE(settings);
        Settings(settings);
        auto d = Open();
        EXPECT_TRUE(Find<QCheckBox>(*d, "CheckSender")->isChecked());
        EXPECT_EQ(Edit(*d, "Edit_FileSender")->text(), Edit(*d, "Edit_UID")->text().toUpper());
        EXPECT_FALSE(Edit(*d, "Edit_FileSender")->isEnabled());
    }
}

TEST_F(BasSetTest, PortEditsTakeOnlyFiveTypedDigits) {
    Settings("[Options]\r\nNetType=Custom\r\nPort=\r\n");
    auto d = Open();
    // Letters, "-", " " and "." are dropped, and 1 to 5 go in; after five digits 6, 7 and 8 are
    // refused, which leaves 12345.
    QTest::keyClicks(Edit(*d, "Edit_Port"), "1a2-3 4.5678");
    EXPECT_EQ(Edit(*d, "Edit_Port")->text(), "12345");
    QTest::mouseClick(Find<QPushButton>(*d, "Btn_Proxy"), Qt::LeftButton);
    // Choosing the type from code does not enable the proxy port, so the test enables it by hand
    // before typing.
    Find<QComboBox>(*d, "ComboBoxProxy")->setCurrentIndex(1);
    Edit(*d, "Edit_ProxyPort")->setEnabled(true);
    Edit(*d, "Edit_ProxyPort")->clear();
    // "x" and "+" are dropped, and 1080 goes in; the first 9 makes five digits, so the rest is
    // refused and the text is 10809.
    QTest::keyClicks(Edit(*d, "Edit_ProxyPort"), "x1080+9999");
    EXPECT_EQ(Edit(*d, "Edit_ProxyPort")->text(), "10809");
}

// The port fields keep their own editing keys: Ctrl+A selects, Ctrl+C
// copies, Ctrl+Z undoes; what a key would type must still be a digit, with
// Alt held as well, and a pasted letter stays out.
TEST_F(BasSetTest, PortEditsTakeCtrlAndAltKeysButNoTypedLetter) {
    Settings("[Options]\r\nNetType=Custom\r\nPort=2121\r\n");
    auto d = Open();
    QLineEdit* port = Edit(*d, "Edit_Port");
    port->setFocus();
    port->setCursorPosition(0);
    QTest::keyClick(port, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(port->selectedText(), "2121");
    QTest::keyClick(port, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "2121");
    // Typing over the selection replaces all of it, which leaves 990.
    QTest::keyClicks(port, "990");
    EXPECT_EQ(port->text(), "990");
    QTest::keyClick(port, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(port->text(), "2121");
    QTest::keyClick(port, Qt::Key_End);
    // From the end, one Ctrl+Left reaches 0, because the four digits form a single word.
    QTest::keyClick(port, Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(port->cursorPosition(), 0);

    port->clear();
    // Alt+X adds no letter and Alt+7 adds its digit. The pasted "ab" is then refused, which leaves
    // only 7.
    QTest::keyClick(port, Qt::Key_X, Qt::AltModifier);
    QTest::keyClick(port, Qt::Key_7, Qt::AltModifier);
    QApplication::clipboard()->setText(QStringLiteral("ab"));
    QTest::keyClick(port, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(port->text(), "7");

    // Ctrl with Alt (AltGr on some keyboards) types its character into a
    // line edit: it must be a digit, and within the limit, as well.
    QTest::keyClick(port, Qt::Key_Comma, Qt::ControlModifier | Qt::AltModifier);
    QTest::keyClick(port, Qt::Key_X, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(port->text(), "7");
    QTest::keyClicks(port, "1234");
    // The field already holds five digits, so even a digit typed with Ctrl+Alt is refused.
    QTest::keyClick(port, Qt::Key_5, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(port->text(), "71234");
}

// Every way of putting text into a number field, by the one rule: what it
// adds must be digits and keep the text within the field's five; else the
// field stays as it was. Taking characters out stays possible, also from a
// stored value that is no number.
enum class PasteWay { CtrlV, ShiftInsert, Menu, MiddleButton, Drop, InputMethod };

// Puts text into the edit by one of the six ways of PasteWay. A failed ASSERT in this void helper
// only leaves the helper, and the caller's EXPECT still compares the text. The mouse ways use a
// point just inside the right edge.
void PasteInto(QLineEdit* edit, PasteWay way, const QString& text) {
    switch (way) {
    case PasteWay::CtrlV:
        QApplication::clipboard()->setText(text);
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        break;
    case PasteWay::ShiftInsert:
        QApplication::clipboard()->setText(text);
        QTest::keyClick(edit, Qt::Key_Insert, Qt::ShiftModifier);
        break;
    case PasteWay::Menu: {
        QApplication::clipboard()->setText(text);
        const QPoint at(edit->width() - 3, edit->height() / 2);
        // A context menu event opens the line edit's standard menu as a popup. The Paste action is
        // then found by its text and triggered.
        QContextMenuEvent open(QContextMenuEvent::Mouse, at, edit->mapToGlobal(at));
        QApplication::sendEvent(edit, &open);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        QAction* paste = nullptr;
        for (QAction* item : menu->actions())
            if (item->text().startsWith(QStringLiteral("&Paste"))) paste = item;
        ASSERT_NE(paste, nullptr);
        ASSERT_TRUE(paste->isEnabled());
        paste->trigger();
        // Closing the popup keeps it from staying open into the next case.
        menu->close();
        break;
    }
    case PasteWay::MiddleButton:
        // A middle click pastes from the selection clipboard, not the ordinary one, so the text is
        // put there.
        QApplication::clipboard()->setText(text, QClipboard::Selection);
        QTest::mouseClick(edit, Qt::MiddleButton, {}, QPoint(edit->width() - 3, edit->height() / 2));
        break;
    case PasteWay::Drop: {
        QMimeData data;
        data.setText(text);
        const QPoint at(edit->width() - 3, edit->height() / 2);
        // A drag-enter is sent before the drop, following the order of a real drag.
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(edit, &enter);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(edit, &drop);
        break;
    }
    case PasteWay::InputMethod: {
        // A commit string is the way text arrives from an input method, so it must pass the same
        // digit rule.
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QApplication::sendEvent(edit, &commit);
        break;
    }
    }
}

TEST_F(BasSetTest, NumberFieldsTakeAPasteOnlyWhenItAddsDigitsWithinTheLimit) {
    struct Case {
        PasteWay way;
        const char* before;
        const char* pasted;
        const char* after;
    };
    // "21" plus "212" makes five digits and is taken. "21" plus "2121" makes six and is refused
    // whole, as are "123456" and " 21"; nothing is cut to fit. Full-width digits are refused, so
    // only ASCII digits count.
    const Case cases[] = {
        {PasteWay::CtrlV, "", "2121", "2121"},
        {PasteWay::CtrlV, "", "4a5", ""},
        {PasteWay::CtrlV, "21", "212", "21212"},
        {PasteWay::CtrlV, "21", "2121", "21"},  // six digits
        {PasteWay::ShiftInsert, "", "8080", "8080"},
        {PasteWay::ShiftInsert, "", " 21", ""},
        {PasteWay::Menu, "", "4a5", ""},
        {PasteWay::Menu, "", "-21", ""},
        {PasteWay::Menu, "", "123456", ""},
        {PasteWay::Menu, "80", "80", "8080"},
        {PasteWay::MiddleButton, "", "4a5", ""},
        {PasteWay::MiddleButton, "", "21", "21"},
        {PasteWay::Drop, "", "4a5", ""},
        {PasteWay::Drop, "", "990", "990"},
        {PasteWay::InputMethod, "", "4a5", ""},
        {PasteWay::InputMethod, "", "\uFF14\uFF15", ""},  // full-width digits
        {PasteWay::InputMethod, "", "21", "21"},
        // A stored value that is no number takes no letter either, but a digit
        // as a typed one would.
        {PasteWay::CtrlV, "4a5", "x", "4a5"},
        {PasteWay::Menu, "4a5", "1", "4a51"},
    };
    // Some platforms have no selection clipboard, and there the middle-button rows cannot run.
    const bool hasSelection = QApplication::clipboard()->supportsSelection();
    for (const Case& c : cases) {
        if (c.way == PasteWay::MiddleButton && !hasSelection) continue;  // no selection clipboard here
        // The trace names the way by its enum number, with the text before and the pasted text.
        SCOPED_TRACE(std::to_string(static_cast<int>(c.way)) + " '" + c.before + "' + '" + c.pasted + "'");
        Settings(std::string("[Options]\r\nNetType=Custom\r\nPort=") + c.before + "\r\n");
        auto d = Open();
        QLineEdit* port = Edit(*d, "Edit_Port");
        port->setFocus();
        // Moving to the end without selecting makes the paste append rather than replace.
        port->end(false);
        PasteInto(port, c.way, QString::fromUtf8(c.pasted));
        EXPECT_EQ(port->text().toStdString(), c.after);
    }

    // A paste over the selection replaces it when the result holds.
    Settings("[Options]\r\nNetType=Custom\r\nPort=2121\r\n");
    auto d = Open();
    QLineEdit* port = Edit(*d, "Edit_Port");
    port->setFocus();
    // With all selected, the paste replaces 2121 and the result, three digits, is checked and not
    // added to the old text.
    port->selectAll();
    PasteInto(port, PasteWay::CtrlV, "990");
    EXPECT_EQ(port->text(), "990");
    // A stored value that is no number can be mended key by key.
    SetStoredText(port, "4a5");
    port->end(false);
    // Two Backspaces remove "5" and then "a". Deleting is never held to the digit rule, so 4 is
    // left.
    QTest::keyClick(port, Qt::Key_Backspace);
    QTest::keyClick(port, Qt::Key_Backspace);
    EXPECT_EQ(port->text(), "4");

    // The refused paste of the report: OK keeps the stored port.
    Settings("[Options]\r\nNetType=Custom\r\nPort=2121\r\n[Proxy]\r\nProxyType=1\r\nPort=1080\r\n");
    d = Open();
    Edit(*d, "Edit_Port")->setFocus();
    Edit(*d, "Edit_Port")->selectAll();
    // "4a5" over the selected port is refused, and so is "10 80" over the proxy port, so both
    // fields keep their stored values for OK.
    PasteInto(Edit(*d, "Edit_Port"), PasteWay::Menu, "4a5");
    QTest::mouseClick(Find<QPushButton>(*d, "Btn_Proxy"), Qt::LeftButton);
    Edit(*d, "Edit_ProxyPort")->setFocus();
    Edit(*d, "Edit_ProxyPort")->selectAll();
    PasteInto(Edit(*d, "Edit_ProxyPort"), PasteWay::Menu, "10 80");
    ClickOK(*d);
    // Even after the refused pastes OK succeeds and writes 2121 and 1080 unchanged.
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(Read("Options", "Port"), "2121");
    EXPECT_EQ(Read("Proxy", "Port"), "1080");
}

// Folded, the dialog is 523 - 150 = 373 high, with OK at y 343. Unfolded it is 523 high, and
// Cancel is at 493, which is 343 plus the same 150.
TEST_F(BasSetTest, ProxyPartOpensFoldedAndUnfoldsBy150Pixels) {
    Settings("[Options]\r\n");
    auto d = Open();
    auto* button = Find<QPushButton>(*d, "Btn_Proxy");
    EXPECT_EQ(d->height(), 523 - 150);
    EXPECT_EQ(button->text(), "Proxy Settings >>");
    EXPECT_EQ(Find<QPushButton>(*d, "Btn_OK")->y(), 343);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(d->height(), 523);
    EXPECT_EQ(button->text(), "Proxy Settings <<");
    EXPECT_EQ(Find<QPushButton>(*d, "Btn_Cancel")->y(), 493);
}

// The widgets Tab stops at, from the one with the focus once round.
std::vector<std::string> TabChain() {
    // Presses Tab from the focused widget, recording each name, until focus comes back to the
    // first one. The limit of 40 ends a chain that never comes round, and the EXPECT then reports
    // it.
    std::vector<std::string> chain;
    QWidget* first = QApplication::focusWidget();
    for (int i = 0; i < 40 && QApplication::focusWidget(); ++i) {
        chain.push_back(QApplication::focusWidget()->objectName().toStdString());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QApplication::focusWidget() == first) break;
    }
    EXPECT_EQ(QApplication::focusWidget(), first) << "Tab did not come round";
    return chain;
}

// rfind with position 0 is a starts-with test, so all four Edit_Proxy edits match.
bool IsProxyControl(const std::string& name) {
    return name == "ComboBoxProxy" || name == "CheckRequired" || name.rfind("Edit_Proxy", 0) == 0;
}

// Folded, no proxy control takes the focus, so no key changes a setting
// the user cannot see; unfolded, they take it in the order they stand.
TEST_F(BasSetTest, FoldedProxyControlsTakeNoFocusAndUnfoldedTakeItInTheirOrder) {
    // ProxyType=1 would enable the proxy controls, so only folding can keep them out of the chain.
    // The sender EDI differs from alice, so the sender edit is enabled and must be in the chain.
    Settings("[Options]\r\nNetType=Custom\r\nUserID=alice\r\nFileSender=EDI\r\n[Proxy]\r\nProxyType=1\r\n");
    auto d = Open();
    Edit(*d, "Edit_HostAdress")->setFocus();
    const std::vector<std::string> folded = TabChain();
    for (const std::string& name : folded) EXPECT_FALSE(IsProxyControl(name)) << name;
    EXPECT_NE(std::find(folded.begin(), folded.end(), "Edit_FileSender"), folded.end());

    QTest::mouseClick(Find<QPushButton>(*d, "Btn_Proxy"), Qt::LeftButton);
    Edit(*d, "Edit_HostAdress")->setFocus();
    const std::vector<std::string> unfolded = TabChain();
    std::vector<std::string> proxy;
    // Only the proxy names are kept, in the order Tab reached them.
    std::copy_if(unfolded.begin(), unfolded.end(), std::back_inserter(proxy), IsProxyControl);
    EXPECT_EQ(proxy, (std::vector<std::string>{"ComboBoxProxy", "CheckRequired", "Edit_ProxyHost", "Edit_ProxyPort",
                                               "Edit_ProxyUID", "Edit_ProxyPWD"}));
    // Between the sender and the button row, as they stand.
    const auto at = std::find(unfolded.begin(), unfolded.end(), "ComboBoxProxy");
    ASSERT_NE(at, unfolded.end());
    ASSERT_NE(at, unfolded.begin());
    // The combo follows the sender directly. Its six proxy controls take positions 0 to 5, so
    // Btn_Proxy must be at position 6.
    EXPECT_EQ(*(at - 1), "Edit_FileSender");
    ASSERT_LT(at + 6, unfolded.end());
    EXPECT_EQ(*(at + 6), "Btn_Proxy");

    // Folded again, they are out once more; their values stay for OK.
    QTest::mouseClick(Find<QPushButton>(*d, "Btn_Proxy"), Qt::LeftButton);
    Edit(*d, "Edit_HostAdress")->setFocus();
    // Folding again must give exactly the first chain, so unfolding leaves no proxy control
    // reachable.
    EXPECT_EQ(TabChain(), folded);
}

// Fifteen Tabs from the opening focus, Down, Down, OK: the hidden proxy
// type stays as stored.
TEST_F(BasSetTest, KeysInTheFoldedDialogLeaveTheProxyTypeAlone) {
    Settings("[Options]\r\nNetType=Custom\r\nHost=own.host\r\nUserID=alice\r\nFileSender=EDI\r\n[Proxy]\r\n"
             "ProxyType=0\r\n");
    auto d = Open();
    // Each key goes to the focused widget, or to the dialog when nothing has focus.
    auto key = [&](Qt::Key k) { QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : d.get(), k); };
    for (int i = 0; i < 15; ++i) key(Qt::Key_Tab);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    // The two Down keys must not reach the hidden combo, which stays at the stored index 0.
    EXPECT_EQ(Find<QComboBox>(*d, "ComboBoxProxy")->currentIndex(), 0);
    ClickOK(*d);
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(Read("Proxy", "ProxyType"), "0");
}

// A language caption ending in ">>" opens the dialog unfolded, at 523 + 150 = 673. The caption is
// turned to "<<" and other captions are still applied.
TEST_F(BasSetTest, LanguageCaptionEndingInUnfoldMarkOpensTheProxyPartUnfolded) {
    Settings("[Options]\r\n");
    Language("[FormBasSet]\r\nBtn_Proxy.Caption=Proxy >>\r\nRadioButton1.Caption=Internet (public)\r\n");
    auto d = Open();
    EXPECT_EQ(d->height(), 523 + 150);
    EXPECT_EQ(Find<QPushButton>(*d, "Btn_Proxy")->text(), "Proxy <<");
    EXPECT_EQ(Find<QRadioButton>(*d, "RadioButton1")->text(), "Internet (public)");
}

TEST_F(BasSetTest, EnterEscAndCancelCloseWithoutWriting) {
    const std::string original = "[Options]\r\nNetType=Custom\r\nHost=own.host\r\n";
    // Return in the host edit, Escape, and Cancel each close the dialog as rejected.
    const std::function<void(TFormBasSet&)> closers[] = {
        [](TFormBasSet& d) { QTest::keyClick(Edit(d, "Edit_HostAdress"), Qt::Key_Return); },
        [](TFormBasSet& d) { QTest::keyClick(Edit(d, "Edit_HostAdress"), Qt::Key_Escape); },
        [](TFormBasSet& d) { QTest::mouseClick(Find<QPushButton>(d, "Btn_Cancel"), Qt::LeftButton); },
    };
    for (const auto& close : closers) {
        Settings(original);
        auto d = Open();
        Edit(*d, "Edit_HostAdress")->setFocus();
        QTest::keyClicks(Edit(*d, "Edit_HostAdress"), ".changed");
        close(*d);
        EXPECT_FALSE(d->isVisible());
        EXPECT_EQ(d->result(), QDialog::Rejected);
        // The typed ".changed" is not written, and no UserID key is added, so the file gets no
        // write at all.
        EXPECT_EQ(Read("Options", "Host"), "own.host");
        EXPECT_FALSE(Has("Options", "UserID"));
    }
}

TEST_F(BasSetTest, FolderPickerChangesTheEditOnlyWhenConfirmed) {
    const std::string chosen = folder + "inbox2";
    std::filesystem::create_directories(chosen);
    Settings("[Options]\r\nLocalInPath=" + folder + "\r\n");
    auto d = Open();
    // The picker is set up before each click. A cancelled pick must leave the edit as it was, and
    // only a confirmed pick replaces it.
    PickerCancelled();
    QTest::mouseClick(Find<QPushButton>(*d, "Btn_SelectDir1"), Qt::LeftButton);
    EXPECT_EQ(Edit(*d, "Edit_LocalInPath")->text().toStdString(), folder);
    PickerChooses(QString::fromStdString(chosen));
    QTest::mouseClick(Find<QPushButton>(*d, "Btn_SelectDir1"), Qt::LeftButton);
    EXPECT_EQ(Edit(*d, "Edit_LocalInPath")->text().toStdString(), chosen);
    // The dialog is made the active window again after the picker, before OK is clicked.
    d->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(d.get()));
    ClickOK(*d);
    EXPECT_EQ(Read("Options", "LocalInPath"), chosen);
}

// A stored password that does not decipher is shown in the error box, and
// the rest of the dialog is filled all the same.
TEST_F(BasSetTest, UnreadablePasswordShowsTheErrorAndFillsTheRest) {
    for (const char* section : {"Options", "Proxy"}) {
        SCOPED_TRACE(section);
        // The recorded boxes are cleared so that each section is counted alone.
        boxes.clear();
        Settings("[Options]\r\nHost=own.host\r\nLocalInPath=/in\r\nFileSender=ABC\r\n[Proxy]\r\nProxyType=3\r\n"
                 "Host=socks.lan\r\nUserID=px\r\n");
        // "XYZ" is not hex, which produces the error box when the password is read.
        Write(section, "Password", "XYZ");
        auto d = Open();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], "Error: not a Hex String.");
        EXPECT_EQ(boxKinds[0], BoxKind::Error);
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(Edit(*d, "Edit_HostAdress")->text(), "own.host");
        EXPECT_EQ(Edit(*d, "Edit_LocalInPath")->text(), "/in");
        EXPECT_EQ(Edit(*d, "Edit_FileSender")->text(), "ABC");
        EXPECT_EQ(Find<QComboBox>(*d, "ComboBoxProxy")->currentIndex(), 3);
        EXPECT_EQ(Edit(*d, "Edit_ProxyHost")->text(), "socks.lan");
        EXPECT_EQ(Edit(*d, "Edit_ProxyUID")->text(), "px");
        // Only the edit of the unreadable password stays empty; every other field is filled.
        EXPECT_EQ(Edit(*d, std::string(section) == "Options" ? "Edit_PWD" : "Edit_ProxyPWD")->text(), "");
    }
}

// OK after an unreadable password, with values longer than a read gives:
// every key the user left alone keeps its bytes, the file as it was; a
// password typed anew replaces the unreadable one and nothing else changes.
TEST_F(BasSetTest, OkAfterAnUnreadablePasswordKeepsEveryUntouchedValue) {
    const std::string key = PasswordKey();
    const std::string longFolder = "/data/" + std::string(3000, 'f');
    Settings("[Options]\r\nNetType=Custom\r\nHost=own.host\r\nPort=990\r\nUserID=edi\r\nPassword=NOTHEX\r\n"
             "LocalInPath=/data/in\r\nLocalOutPath=/data/out\r\nLocalBackupPath=" + longFolder +
             "\r\nLocalErrPath=/data/err\r\nFileSender=ABC\r\n[Proxy]\r\nProxyType=1\r\nAuthentication=1\r\n"
             "Host=socks.lan\r\nPort=1080\r\nUserID=px\r\nPassword=ALSO-NOT-HEX\r\n"
             "[Default]\r\nInternet=edi.example.net\r\n");
    // A raw snapshot of the file, so the later checks compare bytes and not parsed values.
    const std::string before = ReadAll(Ini());
    {
        auto d = Open();
        // One error box for each of the two unreadable passwords.
        EXPECT_EQ(boxes.size(), 2u);
        ClickOK(*d);
        EXPECT_FALSE(d->isVisible());
    }
    // An OK with nothing changed must leave every byte of the file as it was.
    EXPECT_EQ(ReadAll(Ini()), before);

    auto d = Open();
    QTest::keyClicks(Edit(*d, "Edit_PWD"), "fresh");
    ClickOK(*d);
    EXPECT_EQ(DecryptFromHex(Read("Options", "Password"), key), "fresh");
    // Putting the unreadable value back must restore the snapshot exactly, which shows that the
    // new password was the only change.
    Write("Options", "Password", "NOTHEX");
    EXPECT_EQ(ReadAll(Ini()), before);
}

TEST_F(BasSetTest, RefusedWriteIsShownAndTheDialogStaysOpen) {
    Settings("[Options]\r\nHost=own.host\r\n");
    auto d = Open();
    // An immutable settings file refuses every write, even to root.
    if (!SetImmutable(Ini(), true)) GTEST_SKIP() << "no immutable attribute here";
    ClickOK(*d);
    // The attribute is cleared before any ASSERT can end the test, so teardown can still remove
    // the file.
    SetImmutable(Ini(), false);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].toStdString(), "Unable to write to " + Ini() + ".");
    EXPECT_TRUE(d->isVisible());
    // After the refused write the stored host is unchanged, and the dialog stays open for another
    // try.
    EXPECT_EQ(Read("Options", "Host"), "own.host");
}

// Values in another code page than the system's (GBK bytes under a UTF-8
// system) cannot be shown as they are; OK must still write them back byte
// for byte unless the user changed them, or the folder names another one.
TEST_F(BasSetTest, OkKeepsTheBytesOfEveryValueTheUserDidNotChange) {
    const std::string gbk = "/data/\xC4\xE3\xBA\xC3";
    const std::string key = PasswordKey();
    Settings("[Options]\r\nHost=old.host\r\nUserID=edi\r\nFileSender=ABC\r\nPassword=" +
             EncryptToHex("pw\xC4\xE3", key) + "\r\nLocalInPath=" + gbk + "/in\r\nLocalOutPath=" + gbk +
             "/out\r\nLocalBackupPath=" + gbk + "/backup\r\nLocalErrPath=" + gbk + "/err\r\n[Proxy]\r\nHost=\xBA\xC3" +
             "\r\nUserID=\xC4\xE3\r\nPassword=" + EncryptToHex("\xBA\xC3", key) + "\r\n");
    auto d = Open();
    QLineEdit* host = Edit(*d, "Edit_HostAdress");
    // Only the host is replaced by typing. Every other value must come back as the same bytes,
    // cipher text included.
    QTest::mouseClick(host, Qt::LeftButton);
    host->selectAll();
    QTest::keyClicks(host, "new.host");
    ClickOK(*d);
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(Read("Options", "Host"), "new.host");
    EXPECT_EQ(Read("Options", "LocalInPath"), gbk + "/in");
    EXPECT_EQ(Read("Options", "LocalOutPath"), gbk + "/out");
    EXPECT_EQ(Read("Options", "LocalBackupPath"), gbk + "/backup");
    EXPECT_EQ(Read("Options", "LocalErrPath"), gbk + "/err");
    EXPECT_EQ(Read("Options", "Password"), EncryptToHex("pw\xC4\xE3", key));
    EXPECT_EQ(Read("Proxy", "Host"), "\xBA\xC3");
    EXPECT_EQ(Read("Proxy", "UserID"), "\xC4\xE3");
    EXPECT_EQ(Read("Proxy", "Password"), EncryptToHex("\xBA\xC3", key));
}

// A pasted user name with line breaks is refused, not written as lines of
// its own that would ask the watchdog for a restart.
TEST_F(BasSetTest, APastedLineBreakIsRefusedAndTheDialogStaysOpen) {
    Settings("[Options]\r\nHost=own.host\r\nUserID=alice\r\n[MVTray]\r\nMustReBoot=0\r\n");
    auto d = Open();
    // setText puts in the line breaks that typing could not, as a paste would.
    Edit(*d, "Edit_UID")->setText("bob\r\n[MVTray]\r\nMustReBoot=1");
    ClickOK(*d);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].toStdString(), "Unable to write to " + Ini() +
                                          ": the value of [Options] UserID holds a line break; a value must be a "
                                          "single line.");
    EXPECT_TRUE(d->isVisible());
    // OK is refused, so neither the user name nor the [MVTray] value changes.
    EXPECT_EQ(Read("Options", "UserID"), "alice");
    EXPECT_EQ(Read("MVTray", "MustReBoot"), "0");
}

} // namespace
} // namespace mv::test
