#pragma once
// Reading the language files in the folder "Language": message texts by key,
// the lines of a window's section and the list of files for the language
// menu. (Moving files dropped beside the program into that folder is a
// start-up step, client/startup.h.) No widgets here; the
// window side (applying a section to a window, the language menu) lives in
// client/ui/language_texts.h.

#include <string>
#include <vector>

namespace mv {

class Client;

// Folder of the language files: program folder + "Language/".
std::string LanguageFolder(const std::string& exeFolder);
// The current language file: program folder + "Language/" + LanguageFile.
// While LanguageFile is empty this names the folder, which reads as a file
// without sections, so every text is empty.
std::string LanguageFilePath(const Client& client);

// Language files are UTF-8, or GB2312/GBK, read as GB18030, where the file
// is no UTF-8 (Chinese language files in GB2312 or GBK). The texts they
// give for windows, boxes and logs are in the system's encoding, UTF-8:
// `bytes` of the file as such a text.
std::string DecodeLanguageText(const std::string& fileName, const std::string& bytes);

// The value of Key in section [Messages] of the file, as a text of the
// system; "" when the file, the section or the key is missing. Read afresh
// at every call, so an edited file takes effect at once.
std::string ReadLanguageText(const std::string& key, const std::string& fileName);

// The start button's captions: m05 / m06 of the current language file, or
// "Start Auto" / "Stop Auto" when that text is empty.
std::string StartAutoCaption(const Client& client);
std::string StopAutoCaption(const Client& client);

// List := [text after the first Separator, text before it]; when Separator
// does not occur, List := [Text].
void SplitAtFirst(const std::string& text, const std::string& separator,
                  std::vector<std::string>& list);

// Cuts at both ends every character up to code 32 (blanks and controls).
std::string TrimText(const std::string& text);

// One line of a window's section, already cut: component name (empty for
// the window itself), property name and value, all trimmed; the value as a
// text of the system.
struct LanguageLine {
    std::string component;
    std::string property;
    std::string value;
};
// The lines of section `formName` of the file, in file order.
std::vector<LanguageLine> ReadFormSection(const std::string& fileName, const std::string& formName);

// A file name the language folder accepts: "mv*.ini" in any case.
bool IsLanguageFileName(const std::string& name);
// Names (without folder) of the language files in "Language/", by name.
std::vector<std::string> FindLanguageFiles(const std::string& exeFolder);
// [Info] Language of a language file ("" when absent), the file's own
// bytes: they are what [Options] Language stores and is matched against
// (DecodeLanguageText gives the caption to show).
std::string ReadLanguageCaption(const std::string& fileName);

} // namespace mv
