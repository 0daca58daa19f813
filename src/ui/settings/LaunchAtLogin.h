#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace murmo {

// Starting Murmo when the user logs in, through an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/com.murmo.Murmo.desktop). The entry's presence is the truth the
// settings show; the stored "launchAtLogin" key only follows it.
class LaunchAtLogin {
public:
    // `configHome` empty: $XDG_CONFIG_HOME, else ~/.config. `executable` empty: this program.
    explicit LaunchAtLogin(QString configHome = {}, QString executable = {});

    QString entryPath() const;
    bool isEnabled() const;
    // Writes or removes the entry; false with the reason in *error when that failed.
    bool setEnabled(bool enabled, QString* error = nullptr);

    // The entry's text for an executable (quoted as the desktop-entry format asks); nothing for
    // a path the format cannot express (a line break or another control character, "%", bytes
    // that are no text).
    static std::optional<QByteArray> entryText(const QString& executable);

private:
    QString configHome_;
    QString executable_;
};

}  // namespace murmo
