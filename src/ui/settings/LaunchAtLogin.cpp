#include "ui/settings/LaunchAtLogin.h"

#include "ui/settings/SettingsTexts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace murmo {

LaunchAtLogin::LaunchAtLogin(QString configHome, QString executable)
    : configHome_(std::move(configHome)), executable_(std::move(executable))
{
}

QString LaunchAtLogin::entryPath() const
{
    QString home = configHome_;
    if (home.isEmpty())
        home = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (home.isEmpty() || !QDir::isAbsolutePath(home))
        home = QDir::homePath() + QStringLiteral("/.config");
    return home + QStringLiteral("/autostart/com.murmo.Murmo.desktop");
}

bool LaunchAtLogin::isEnabled() const
{
    return QFileInfo(entryPath()).isFile();
}

QByteArray LaunchAtLogin::entryText(const QString& executable)
{
    // Exec arguments are quoted with the characters the desktop-entry format reserves escaped.
    QString quoted = executable;
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('"'), QStringLiteral("\\\""))
        .replace(QLatin1Char('`'), QStringLiteral("\\`"))
        .replace(QLatin1Char('$'), QStringLiteral("\\$"));
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    QByteArray text = "[Desktop Entry]\n"
                      "Type=Application\n"
                      "Name=Murmo\n"
                      "Comment=Private, on-device push-to-talk dictation\n";
    text += "Exec=\"" + quoted.toUtf8() + "\"\n";
    text += "Icon=com.murmo.Murmo\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n";
    return text;
}

bool LaunchAtLogin::setEnabled(bool enabled, QString* error)
{
    const QString path = entryPath();
    if (!enabled) {
        if (!QFileInfo::exists(path) || QFile::remove(path))
            return true;
        if (error)
            *error = QFile(path).errorString();
        return false;
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        if (error)
            *error = settings_texts::autostartFolderNotCreated(QFileInfo(path).absolutePath());
        return false;
    }
    QString executable = executable_;
    if (executable.isEmpty())
        executable = QCoreApplication::applicationFilePath();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(entryText(executable)) < 0 || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

}  // namespace murmo
