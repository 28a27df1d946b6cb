#include "client/ui/language_texts.h"

#include "client/client.h"
#include "client/ui/handler_guard.h"
#include "client/ui/list_box.h"
#include "client/ui/message_boxes.h"
#include "client/ui/window_timer.h"
#include "platform/ini_file.h"
#include "platform/integer_text.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStringListModel>
#include <QTextEdit>
#include <QWidget>

#include <array>

namespace mv {

namespace {

// A language file reaches a component only through this table: the
// property names the files use, each mapped to the Qt classes that have
// such a property and how to set it there. Rows are tried in order and the
// first whose name and class match is used, so more specific classes come
// first. A name or class without a row is a property of another kind (or
// none) and the line is ignored; Qt's own setProperty is not used, because
// a misspelt name would quietly make a new dynamic property.

enum class Kind { Integer, Text, Lines };

struct Value {
    int number = 0;
    QString text;
    QStringList lines;
};

using Accepts = bool (*)(const QObject*);
using Setter = void (*)(QObject*, const Value&);

struct PropertyRow {
    const char* name;
    Accepts accepts;
    Kind kind;
    Setter set;
};

// Dynamic properties that stand in for the old toolkit's Hint and Tag.
constexpr const char* kHintProperty = "mvHint";
constexpr const char* kTagProperty = "mvTag";
// A language item's caption as its file gives it, and as it was shown.
constexpr const char* kCaptionBytesProperty = "mvCaptionBytes";
constexpr const char* kCaptionShownProperty = "mvCaptionShown";

template <class T>
bool Is(const QObject* o) { return qobject_cast<const T*>(o) != nullptr; }

bool AnyComponent(const QObject*) { return true; }

// A menu is a top-level widget as well, so it does not count as a window.
bool IsWindow(const QObject* o) {
    auto* w = qobject_cast<const QWidget*>(o);
    return w && w->isWindow() && !Is<QMenu>(o);
}

template <class T>
T* As(QObject* o) { return static_cast<T*>(o); }

void SetComboLines(QComboBox* box, const QStringList& lines) {
    const QString text = box->currentText();
    box->clear();
    box->addItems(lines);
    if (box->isEditable()) box->setEditText(text);  // the edit text is not part of the list
}

// TListBox carries no meta-object of its own, so qobject_cast cannot tell it
// from any other table view.
bool IsListBox(const QObject* o) { return dynamic_cast<const TListBox*>(o) != nullptr; }

bool HasStringListModel(const QObject* o) {
    auto* view = qobject_cast<const QAbstractItemView*>(o);
    return view && qobject_cast<QStringListModel*>(view->model());
}

const std::array kProperties = {
    PropertyRow{"Caption", Is<QAbstractButton>, Kind::Text,
                [](QObject* o, const Value& v) { As<QAbstractButton>(o)->setText(v.text); }},
    PropertyRow{"Caption", Is<QLabel>, Kind::Text,
                [](QObject* o, const Value& v) { As<QLabel>(o)->setText(v.text); }},
    PropertyRow{"Caption", Is<QGroupBox>, Kind::Text,
                [](QObject* o, const Value& v) { As<QGroupBox>(o)->setTitle(v.text); }},
    PropertyRow{"Caption", Is<QMenu>, Kind::Text,
                [](QObject* o, const Value& v) { As<QMenu>(o)->setTitle(v.text); }},
    PropertyRow{"Caption", Is<QAction>, Kind::Text,
                [](QObject* o, const Value& v) { As<QAction>(o)->setText(v.text); }},
    PropertyRow{"Caption", IsWindow, Kind::Text,
                [](QObject* o, const Value& v) { As<QWidget>(o)->setWindowTitle(v.text); }},

    PropertyRow{"Text", Is<QLineEdit>, Kind::Text,
                [](QObject* o, const Value& v) { As<QLineEdit>(o)->setText(v.text); }},
    PropertyRow{"Text", Is<QComboBox>, Kind::Text,
                [](QObject* o, const Value& v) { As<QComboBox>(o)->setCurrentText(v.text); }},

    PropertyRow{"Hint", Is<QWidget>, Kind::Text,
                [](QObject* o, const Value& v) {
                    As<QWidget>(o)->setToolTip(v.text);
                    o->setProperty(kHintProperty, v.text);
                }},
    PropertyRow{"Hint", Is<QAction>, Kind::Text,
                [](QObject* o, const Value& v) {
                    As<QAction>(o)->setToolTip(v.text);
                    o->setProperty(kHintProperty, v.text);
                }},

    PropertyRow{"Left", Is<QWidget>, Kind::Integer,
                [](QObject* o, const Value& v) { As<QWidget>(o)->move(v.number, As<QWidget>(o)->y()); }},
    PropertyRow{"Top", Is<QWidget>, Kind::Integer,
                [](QObject* o, const Value& v) { As<QWidget>(o)->move(As<QWidget>(o)->x(), v.number); }},
    PropertyRow{"Width", Is<QWidget>, Kind::Integer,
                [](QObject* o, const Value& v) { As<QWidget>(o)->resize(v.number, As<QWidget>(o)->height()); }},
    PropertyRow{"Height", Is<QWidget>, Kind::Integer,
                [](QObject* o, const Value& v) { As<QWidget>(o)->resize(As<QWidget>(o)->width(), v.number); }},
    PropertyRow{"ClientWidth", IsWindow, Kind::Integer,
                [](QObject* o, const Value& v) { As<QWidget>(o)->resize(v.number, As<QWidget>(o)->height()); }},
    PropertyRow{"ClientHeight", IsWindow, Kind::Integer,
                [](QObject* o, const Value& v) { As<QWidget>(o)->resize(As<QWidget>(o)->width(), v.number); }},
    PropertyRow{"Tag", AnyComponent, Kind::Integer,
                [](QObject* o, const Value& v) { o->setProperty(kTagProperty, v.number); }},
    PropertyRow{"Interval", Is<TTimer>, Kind::Integer,
                [](QObject* o, const Value& v) { As<TTimer>(o)->SetInterval(v.number); }},
    PropertyRow{"Min", Is<QProgressBar>, Kind::Integer,
                [](QObject* o, const Value& v) { As<QProgressBar>(o)->setMinimum(v.number); }},
    PropertyRow{"Max", Is<QProgressBar>, Kind::Integer,
                [](QObject* o, const Value& v) { As<QProgressBar>(o)->setMaximum(v.number); }},
    PropertyRow{"Position", Is<QProgressBar>, Kind::Integer,
                [](QObject* o, const Value& v) { As<QProgressBar>(o)->setValue(v.number); }},

    PropertyRow{"Items", Is<QListWidget>, Kind::Lines,
                [](QObject* o, const Value& v) {
                    As<QListWidget>(o)->clear();
                    As<QListWidget>(o)->addItems(v.lines);
                }},
    PropertyRow{"Items", IsListBox, Kind::Lines,
                [](QObject* o, const Value& v) { dynamic_cast<TListBox*>(o)->SetItems(v.lines); }},
    PropertyRow{"Items", Is<QComboBox>, Kind::Lines,
                [](QObject* o, const Value& v) { SetComboLines(As<QComboBox>(o), v.lines); }},
    PropertyRow{"Items", HasStringListModel, Kind::Lines,
                [](QObject* o, const Value& v) {
                    qobject_cast<QStringListModel*>(As<QAbstractItemView>(o)->model())->setStringList(v.lines);
                }},
    PropertyRow{"Lines", Is<QPlainTextEdit>, Kind::Lines,
                [](QObject* o, const Value& v) { As<QPlainTextEdit>(o)->setPlainText(v.lines.join(u'\n')); }},
    PropertyRow{"Lines", Is<QTextEdit>, Kind::Lines,
                [](QObject* o, const Value& v) { As<QTextEdit>(o)->setPlainText(v.lines.join(u'\n')); }},
};

const PropertyRow* FindProperty(const QObject* component, const QString& name) {
    for (const PropertyRow& row : kProperties)
        if (name.compare(QLatin1String(row.name), Qt::CaseInsensitive) == 0 && row.accepts(component))
            return &row;
    return nullptr;
}

Value ValueOf(Kind kind, const std::string& text) {
    Value value;
    switch (kind) {
    case Kind::Integer: value.number = StrToInt(text); break;
    case Kind::Text: value.text = FromLocalBytes(text); break;
    case Kind::Lines: value.lines = FromLocalBytes(text).split(QStringLiteral("||")); break;
    }
    return value;
}

bool SameName(const QObject* o, const QString& name) {
    return o->objectName().compare(name, Qt::CaseInsensitive) == 0;
}

// The menu the language items go under: "m21" as a submenu, or the
// menu item "m21" that holds it.
QMenu* LanguageMenu(QWidget* mainWindow) {
    const QString name = QStringLiteral("m21");
    for (QMenu* menu : mainWindow->findChildren<QMenu*>())
        if (SameName(menu, name)) return menu;
    for (QAction* item : mainWindow->findChildren<QAction*>())
        if (SameName(item, name) && item->menu()) return item->menu();
    return nullptr;
}

std::string LanguagePath(const Client& client, const std::string& fileName) {
    return LanguageFolder(client.ExeFolder()) + fileName;
}

} // namespace

QObject* FindComponent(QWidget* form, const std::string& name) {
    if (name.empty()) return form;
    const QString wanted = FromLocalBytes(name);
    if (SameName(form, wanted)) return form;
    for (QObject* component : form->findChildren<QObject*>())
        if (SameName(component, wanted)) return component;
    return nullptr;
}

void SetComponentProperty(QObject* component, const std::string& propertyName, const std::string& value) {
    if (!component) return;
    const PropertyRow* row = FindProperty(component, FromLocalBytes(propertyName));
    if (!row) return;
    row->set(component, ValueOf(row->kind, value));
}

std::string ComponentHint(const QObject* component) {
    return component->property(kHintProperty).toString().toLocal8Bit().toStdString();
}

void ApplyLanguageToForm(QWidget* form, const std::string& fileName) {
    for (const LanguageLine& line : ReadFormSection(fileName, form->objectName().toLocal8Bit().toStdString()))
        SetComponentProperty(FindComponent(form, line.component), line.property, line.value);
}

void BuildLanguageMenu(Client& client, QWidget* mainWindow) {
    QMenu* menu = LanguageMenu(mainWindow);
    if (!menu) return;
    auto* group = new QActionGroup(mainWindow);  // radio items: one checked at a time
    int number = 0;
    for (const std::string& fileName : FindLanguageFiles(client.ExeFolder())) {
        const std::string path = LanguagePath(client, fileName);
        const std::string caption = ReadLanguageCaption(path);
        const QString shown = FromLocalBytes(DecodeLanguageText(path, caption));
        auto* item = new QAction(shown, mainWindow);
        item->setProperty(kCaptionBytesProperty, QByteArray::fromStdString(caption));
        item->setProperty(kCaptionShownProperty, shown);
        item->setObjectName(QStringLiteral("m21") + QString::number(++number));
        item->setCheckable(true);
        group->addAction(item);
        SetComponentProperty(item, "Hint", fileName);
        if (client.LanguageName == caption) {
            item->setChecked(true);
            ApplyLanguageToForm(mainWindow, path);
        }
        menu->addAction(item);
        QObject::connect(item, &QAction::triggered, mainWindow,
                         Guarded([&client, mainWindow, item] { LngClick(client, mainWindow, item); }));
    }
}

// The caption stored is the file's own bytes, whatever its encoding, so the
// next start finds it again; a caption a language file has since put on the
// item is stored as shown.
void LngClick(Client& client, QWidget* mainWindow, QAction* item) {
    std::string caption = item->text() == item->property(kCaptionShownProperty).toString()
                              ? item->property(kCaptionBytesProperty).toByteArray().toStdString()
                              : item->text().toLocal8Bit().toStdString();
    if (caption.starts_with('&')) caption.erase(0, 1);
    const std::string fileName = ComponentHint(item);
    {
        TIniFile settings(client.IniFileName);
        settings.WriteString("Options", "Language", caption);
        settings.WriteString("Options", "LanguageFile", fileName);
    }
    item->setChecked(true);
    client.LanguageName = caption;
    client.LanguageFile = fileName;
    ApplyLanguageToForm(mainWindow, LanguagePath(client, fileName));
}

} // namespace mv
