#pragma once

#include <QCoreApplication>
#include <QString>

// Every sentence of the core facilities that a user can read (in the log Murmo writes, and from
// there in any window that shows a problem): what became of the settings file. Kept in one place
// so the wording can be reviewed and translated.
namespace murmo::core_texts {

inline QString tr(const char* text)
{
    return QCoreApplication::translate("Core", text);
}

inline QString settingsUnreadable(const QString& path, const QString& reason)
{
    return tr("Murmo could not read its settings file %1 (%2). Defaults are used for now; check the file's "
              "permissions.")
        .arg(path, reason);
}
inline QString settingsKeptAside(const QString& aside)
{
    return tr("Murmo's settings file could not be read and was kept as %1. Settings start from their defaults.")
        .arg(aside);
}
// A hand edit made while Murmo runs that does not read as settings, found before Murmo saves.
inline QString settingsEditKeptAside(const QString& aside)
{
    return tr("Your change to Murmo's settings file could not be read and was kept as %1. Murmo goes on with the "
              "settings it had; correct the copy and put it back in place to use it.")
        .arg(aside);
}
inline QString settingsEditNotMovedAside(const QString& path)
{
    return tr("Your change to Murmo's settings file %1 could not be read, nor moved aside. Murmo will not save its "
              "settings over it until it reads again.")
        .arg(path);
}
inline QString settingsNotMovedAside(const QString& path)
{
    return tr("Murmo's settings file %1 could not be read, nor moved aside. Settings start from their defaults "
              "and will not be saved over it.")
        .arg(path);
}
inline QString settingsNotSaved(const QString& path, const QString& reason)
{
    return tr("Murmo could not save its settings to %1: %2").arg(path, reason);
}
// Follows settingsNotSaved() wherever the user is told.
inline QString settingsKeptUntilSaved()
{
    return tr("Your changes apply while Murmo runs, and it tries again to save them with your next change and when "
              "it quits.");
}
// The titles of the notices that tell the user, once, what became of their settings.
inline QString settingsNotReadTitle() { return tr("Murmo's settings could not be read"); }
inline QString settingsNotSavedTitle() { return tr("Murmo's settings are not being saved"); }
inline QString settingsNotSavedWhileUnreadable()
{
    return tr("Settings are not saved while the settings file cannot be read.");
}

inline QString fileCutShort(qint64 written, qint64 expected)
{
    return tr("only %1 of %2 bytes reached the file").arg(written).arg(expected);
}
inline QString settingUnset() { return tr("no value"); }
inline QString settingsNotRegularFile(const QString& path)
{
    return tr("Murmo's settings file %1 is not a regular file, so it was not read. Settings start from their "
              "defaults and will not be saved over it.")
        .arg(path);
}
inline QString settingValueNotUsable(const QString& key, const QString& stored, const QString& fallback)
{
    return tr("The stored setting \"%1\" (%2) is not a value Murmo can use; %3 is used instead.")
        .arg(key, stored, fallback);
}

}  // namespace murmo::core_texts
