#pragma once

#include <QString>
#include <QVariant>
#include <QtGlobal>

#include <limits>

namespace murmo {

enum class SettingType { boolean, integer, string, data };

// One settings key: its stored name, its type and its one default. Keys are declared in
// core/SettingsKeys.h; SettingsStore reads a key through its default when nothing is stored, so
// no reader carries a fallback of its own.
struct SettingKey {
    const char* name = "";
    SettingType type = SettingType::string;
    // False for keys whose absence means something a default cannot say (a per-engine language
    // derived from the general one, an optional microphone, a stored record).
    bool hasDefault = false;
    bool boolDefault = false;
    qint64 integerDefault = 0;
    const char* stringDefault = "";
    // The integers the key accepts; a stored integer outside them reads as the default.
    qint64 minimum = std::numeric_limits<qint64>::min();
    qint64 maximum = std::numeric_limits<qint64>::max();

    static constexpr SettingKey boolean(const char* name, bool value)
    {
        return {name, SettingType::boolean, true, value, 0, ""};
    }
    static constexpr SettingKey integer(const char* name, qint64 value, qint64 minimum, qint64 maximum)
    {
        return {name, SettingType::integer, true, false, value, "", minimum, maximum};
    }
    static constexpr SettingKey string(const char* name, const char* value)
    {
        return {name, SettingType::string, true, false, 0, value};
    }
    static constexpr SettingKey withoutDefault(const char* name, SettingType type)
    {
        return {name, type, false, false, 0, ""};
    }

    QString key() const { return QString::fromLatin1(name); }
    // The default as a value of the key's type; invalid when the key has none.
    QVariant defaultValue() const
    {
        if (!hasDefault)
            return {};
        switch (type) {
        case SettingType::boolean:
            return boolDefault;
        case SettingType::integer:
            return integerDefault;
        case SettingType::string:
            return QString::fromUtf8(stringDefault);
        case SettingType::data:
            break;
        }
        return {};
    }
};

}  // namespace murmo
