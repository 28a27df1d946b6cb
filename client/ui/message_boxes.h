#pragma once
// Every message box of the client goes through here: the plain boxes with an
// OK button, the error box of an escaped failure and the Yes/No question.
// Texts come as the bytes the files and the engine hold and are decoded with
// the locale's encoding for display.
//
// Two seams keep boxes from blocking where nobody can answer them:
// - SetBoxHook: a test replaces the boxes with a recorder in its process.
// - MV_MESSAGE_LOG=<file> in the environment: every box appends its text and
//   a line end to that file and returns at once (a question answers No). The
//   process tests start the real program this way on the offscreen platform.
// Without both, on a platform with no screen (minimal, offscreen) a box goes
// to the system log (and to standard error where none listens) and returns
// at once.

#include <QMessageBox>
#include <QString>
#include <functional>
#include <memory>
#include <string>

namespace mv {

enum class BoxKind { Information, Error, Question };

// Returns true only for a question answered Yes.
bool ShowBox(BoxKind kind, const QString& text);

// The box a real box shows (ShowBox runs it), not yet shown.
std::unique_ptr<QMessageBox> NewBox(BoxKind kind, const QString& text, QWidget* parent = nullptr);

// The texts as files and the engine hold them.
QString FromLocalBytes(const std::string& bytes);

void ShowMessageBox(const std::string& text);
void ShowErrorBox(const QString& text);
bool AskYesNo(const std::string& text);

// The program closes: from now on no box waits for an answer, each text
// goes to the system log as on a platform without a screen (a question
// answers No). A test's box hook still sees every box.
void RefuseBoxes();

// The hook answers in place of a real box; an empty hook restores the real
// boxes. Returns the hook that was in place.
using BoxHook = std::function<bool(BoxKind, const QString&)>;
BoxHook SetBoxHook(BoxHook hook);

} // namespace mv
