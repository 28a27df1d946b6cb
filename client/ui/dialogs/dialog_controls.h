#pragma once
// The behaviour of the old form toolkit that the settings dialogs rely on,
// rebuilt once on Qt widgets:
// - a check box's or radio button's click handler also runs when code
//   changes its state (the load steps rely on it);
// - number edits drop every typed character but digits, backspace and
//   Enter, and limit what is typed (not what code puts in);
// - an edit's exit handler runs when the focus moves to another control of
//   the dialog;
// - the folder picker, starting at a folder and allowing a new one;
// - OK and Save leave a value the user did not change as the file has it.

#include "platform/ascii_text.h"

#include <QString>
#include <functional>
#include <map>
#include <string>

class QAbstractButton;
class QCheckBox;
class QDialog;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace mv {

class TIniFile;

// The texts the settings file holds are the system's local bytes.
std::string ToLocalText(const QString& text);
QString FromLocalText(const std::string& text);

// An edit showing a stored value. The bytes may not be text in the system's
// encoding (a folder named in another code page): StoredText gives them
// back unchanged as long as the edit still shows what SetStoredText put in,
// and the edit's text in local bytes once it was changed.
void SetStoredText(QLineEdit* edit, const std::string& bytes);
std::string StoredText(const QLineEdit* edit);
// The edit still shows what SetStoredText put in.
bool ShowsStoredText(const QLineEdit* edit);

// How every OK and Save of the settings dialogs writes a value. Each
// dialog names all the values one OK (or one Save) writes in a single
// function; right after the dialog (or the group) loaded, that function
// runs once in the snapshot mode, which records the form every value has
// then instead of writing it. A later Write of the same form is a value
// the user did not change and is not written, whatever the file holds: a
// flag read as "true" and shown unticked, a "bin" shown as BIN, a number
// shown without its padding, a text longer than a read gives. A changed
// value is written, and becomes the form the next Write compares with. A
// key the file lacks is written, as the dialogs always wrote every control,
// and a value the file already reads as is not.
class KeptValues {
public:
    // Runs `write` with every Write recording instead of writing; a value
    // recorded before (a group shown again) is recorded afresh.
    void Snapshot(const std::function<void()>& write);
    void Write(TIniFile& ini, const char* section, const std::string& key, const std::string& value);
    // The value counts as changed: written unless the file reads as it.
    void Forget(const char* section, const std::string& key);

private:
    static std::string Id(const char* section, const std::string& key);

    bool recording_ = false;
    std::map<std::string, std::string> loaded_;
};

// The check box's handler runs on every change of its state, from a click
// or from code. Exceptions of every handler here go to the error box.
void OnCheckBoxClick(QCheckBox* box, std::function<void()> handler);
// The radio button's handler runs whenever it becomes checked.
void OnRadioButtonClick(QRadioButton* button, std::function<void()> handler);
// A button's plain click (user, accelerator, or click() from code).
void OnButtonClick(QAbstractButton* button, std::function<void()> handler);

// Typed characters other than digits, backspace and Enter are dropped; at
// most maxTyped characters can be typed (0: no limit). Keys with Ctrl reach
// the edit (select all, copy, paste, undo), and so do keys with Alt that
// type nothing; an Alt key that would type a character counts as typing it.
// Every paste (the keys, the edit menu, the middle button), a drop and an
// input method pass the same rule: a change that adds anything but digits,
// or makes the text longer than maxTyped, is refused whole. Text the
// program puts in is not checked, so a field check must still expect a
// stored text that is no number.
void InstallDigitFilter(QLineEdit* edit, int maxTyped);
// Typed letters appear in upper case.
void TypeUpperCase(QLineEdit* edit);
// The text shows as one "*" per character. The style's own mask is a
// full-width dot that overflows the narrow password fields.
void ShowAsPassword(QLineEdit* edit);

// Runs when the focus leaves the widget for another control (not when a
// box or another window takes the activation).
void OnExit(QWidget* widget, std::function<void()> handler);
// Runs after every key released in the widget.
void OnKeyUp(QWidget* widget, std::function<void()> handler);

// The folder picker: opens at `folder` (the user may make a new folder in
// it); true and the chosen folder in `folder` when the user confirmed.
bool SelectDirectory(QWidget* parent, QString& folder);

// A control of a dialog laid out at fixed places, as the old forms were.
template <class W>
W* Place(QWidget* parent, const char* name, int x, int y, int width, int height) {
    auto* widget = new W(parent);
    widget->setObjectName(name);
    widget->setGeometry(x, y, width, height);
    return widget;
}

// The dialogs' look: a fixed client area, the window font (WindowFont) 12
// pixels high.
void SetUpDialog(QDialog* dialog, const char* name, const QString& caption, int clientWidth,
                 int clientHeight);

// The width a window manager's title bar needs for the window's whole
// title. Qt cannot ask the window manager for its font: window managers
// draw titles in the desktop's sans-serif in bold, which is wider than the
// windows' own narrow font, so the title is measured in that at the
// window font's size. Beside it, room for four buttons (the window menu,
// minimise, maximise, close) and the margins around the title, five times
// the style's title bar height (openbox's default theme needs a little
// less).
int TitleBarWidth(const QWidget& window);

// A dialog's Cancel button: the default (Enter while no other button has
// the focus) and the cancel button (Esc), as the old dialogs had it.
void MakeCancelButton(QDialog* dialog, QPushButton* cancel);

} // namespace mv
