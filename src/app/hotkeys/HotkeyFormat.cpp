#include "app/hotkeys/HotkeyFormat.h"

#include "platform/keys/KeyboardLayout.h"

#include <QStringList>

#include <linux/input-event-codes.h>

#include <unordered_map>

namespace murmo {

namespace {

const std::unordered_map<QString, std::uint16_t>& keyNameTable()
{
    static const std::unordered_map<QString, std::uint16_t> table = [] {
        std::unordered_map<QString, std::uint16_t> t;
        const auto add = [&t](std::initializer_list<const char*> names, std::uint16_t code) {
            for (const char* name : names)
                t.emplace(QString::fromUtf8(name), code);
        };
        add({"space", " "}, KEY_SPACE);
        add({"return", "enter", "\r", "\n"}, KEY_ENTER);
        add({"tab", "\t"}, KEY_TAB);
        add({"delete", "backspace"}, KEY_BACKSPACE);
        add({"escape", "esc"}, KEY_ESC);
        const std::uint16_t functionKeys[] = {KEY_F1, KEY_F2, KEY_F3, KEY_F4,  KEY_F5,  KEY_F6,
                                              KEY_F7, KEY_F8, KEY_F9, KEY_F10, KEY_F11, KEY_F12};
        for (int i = 0; i < 12; ++i)
            t.emplace(QStringLiteral("f%1").arg(i + 1), functionKeys[i]);
        const std::uint16_t letters[] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I,
                                         KEY_J, KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R,
                                         KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
        for (int i = 0; i < 26; ++i)
            t.emplace(QString(QChar(u'a' + i)), letters[i]);
        const std::uint16_t digits[] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};
        for (int i = 0; i < 10; ++i)
            t.emplace(QString(QChar(u'0' + i)), digits[i]);
        add({"-", "minus"}, KEY_MINUS);
        add({"=", "equal"}, KEY_EQUAL);
        add({"["}, KEY_LEFTBRACE);
        add({"]"}, KEY_RIGHTBRACE);
        add({"\\"}, KEY_BACKSLASH);
        add({";"}, KEY_SEMICOLON);
        add({"'", "quote"}, KEY_APOSTROPHE);
        add({",", "comma"}, KEY_COMMA);
        add({".", "period"}, KEY_DOT);
        add({"/", "slash"}, KEY_SLASH);
        add({"`", "grave"}, KEY_GRAVE);
        return t;
    }();
    return table;
}

}  // namespace

std::uint32_t modifierFlagsFromQt(Qt::KeyboardModifiers modifiers)
{
    std::uint32_t flags = 0;
    if (modifiers & Qt::ShiftModifier)
        flags |= ModifierFlags::shift;
    if (modifiers & Qt::ControlModifier)
        flags |= ModifierFlags::control;
    if (modifiers & Qt::AltModifier)
        flags |= ModifierFlags::alt;
    if (modifiers & Qt::MetaModifier)
        flags |= ModifierFlags::super;
    return flags;
}

QSet<QString> modifierNamesFromFlags(std::uint32_t flags)
{
    QSet<QString> names;
    if (flags & ModifierFlags::super)
        names.insert(QStringLiteral("cmd"));
    if (flags & ModifierFlags::alt)
        names.insert(QStringLiteral("opt"));
    if (flags & ModifierFlags::control)
        names.insert(QStringLiteral("ctrl"));
    if (flags & ModifierFlags::shift)
        names.insert(QStringLiteral("shift"));
    if (flags & ModifierFlags::function)
        names.insert(QStringLiteral("fn"));
    return names;
}

QString joinedModifierNames(const QSet<QString>& names)
{
    QStringList sorted(names.begin(), names.end());
    sorted.sort();
    return sorted.join(QLatin1Char('+'));
}

}  // namespace murmo

namespace murmo {

std::optional<std::uint16_t> keyCodeForKeyName(const QString& name)
{
    const auto& table = keyNameTable();
    const auto found = table.find(name.toLower());
    if (found == table.end())
        return std::nullopt;
    return found->second;
}

QString keyNameForKeyCode(std::uint16_t code)
{
    static const std::unordered_map<std::uint16_t, QString> names = [] {
        std::unordered_map<std::uint16_t, QString> byCode;
        for (const char* name : {"return", "tab", "space", "delete", "escape"})
            byCode.emplace(*keyCodeForKeyName(QString::fromLatin1(name)), QString::fromLatin1(name));
        for (int i = 1; i <= 12; ++i)
            byCode.emplace(*keyCodeForKeyName(QStringLiteral("f%1").arg(i)), QStringLiteral("f%1").arg(i));
        const QString characters = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789-=[]\\;',./`");
        for (const QChar c : characters)
            byCode.emplace(*keyCodeForKeyName(QString(c)), QString(c));
        return byCode;
    }();
    const auto found = names.find(code);
    return found == names.end() ? QString() : found->second;
}

namespace {

// A key named by a word ("return", "f5"), not by the character it types.
bool isNamedKey(std::uint16_t code)
{
    return keyNameForKeyCode(code).size() > 1;
}

}  // namespace

QString keyNameForKeyCode(std::uint16_t code, const KeyboardLayout* layout)
{
    if (isNamedKey(code) || !layout)
        return keyNameForKeyCode(code);
    return layout->characterForKeyCode(code).value_or(keyNameForKeyCode(code));
}

bool keyCodeMatchesName(std::uint16_t code, const QString& name, const KeyboardLayout* layout)
{
    const std::optional<std::uint16_t> place = keyCodeForKeyName(name);
    if (!layout || (place && isNamedKey(*place)))
        return place && *place == code;
    const std::optional<QString> character = layout->characterForKeyCode(code);
    if (!character)
        return place && *place == code;
    return !character->isEmpty() && *character == name.toLower();
}

}  // namespace murmo
