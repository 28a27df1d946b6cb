#pragma once
// The service program's message boxes: a window where a desktop is at hand
// (zenity or xmessage), else the text on standard error.

#include <string>

namespace mv {

enum class BoxKind { Information, Error };

// Returns when the user has closed the box.
void ShowMessageBox(const std::string& text, BoxKind kind);

} // namespace mv
