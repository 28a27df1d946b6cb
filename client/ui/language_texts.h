#pragma once
// Language texts on the windows: a window section of a language file applied
// to a window and its components by name, and the main window's language
// menu under View > "&Language". The message texts (ReadLanguageText) and
// the file reading are in client/language_file.h, included here so that a
// window needs only this header.

#include "client/language_file.h"

#include <string>

class QAction;
class QObject;
class QWidget;

namespace mv {

class Client;

// Applies every line of the file's section named after the window's object
// name, in file order: "Component.Property=Value". A line with an empty
// component name, one without ".", or one naming the window itself sets a
// property of the window. Unknown components and properties, and properties
// of kinds a language file cannot set, are skipped. A bad whole number
// raises EConvertError and the lines after it are not applied.
void ApplyLanguageToForm(QWidget* form, const std::string& fileName);

// The component of that name (without regard to case) among those the
// window owns, the window itself included; nullptr when there is none.
QObject* FindComponent(QWidget* form, const std::string& name);

// Sets one property by its name (without regard to case) as the language
// files name it: texts (Caption, Hint, Text), whole numbers (Left, Top,
// Width, Height, ClientWidth, ClientHeight, Tag, a timer's Interval, a
// progress bar's Min, Max, Position) and lists of lines (Items, Lines; the
// value cut at every "||"). Does nothing for no component, an unknown
// property or one of another kind; a bad whole number raises EConvertError.
void SetComponentProperty(QObject* component, const std::string& propertyName,
                          const std::string& value);

// The Hint last set on a component ("" when none).
std::string ComponentHint(const QObject* component);

// Start-up: one radio item per language file under the menu item "m21",
// named "m21" + n (n from 1), owned by the window, caption its [Info]
// Language, Hint its file name. Each item whose caption equals
// client.LanguageName is checked and its file applied to the window. A
// click on an item runs LngClick; what that raises goes to the error box.
// Without an item "m21" (a QMenu, or a QAction holding one) nothing is made.
void BuildLanguageMenu(Client& client, QWidget* mainWindow);

// Makes the item's language the current one: stores [Options] Language and
// LanguageFile, checks the item, sets client.LanguageName / LanguageFile
// and applies the file to the main window.
void LngClick(Client& client, QWidget* mainWindow, QAction* item);

} // namespace mv
