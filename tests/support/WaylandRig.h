#pragma once

// The suite's headless Wayland desktops: sway (scripts/testenv/40-wayland.sh), GNOME
// (scripts/testenv/45-gnome.sh) and KDE Plasma's compositor (scripts/testenv/46-kde.sh), each with its own session and accessibility bus, whose programs
// run as the rig's unprivileged user when the suite runs as root (sway refuses root).

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace murmo::test {

struct WaylandRig {
    static bool available() { return !qEnvironmentVariableIsEmpty("MURMO_TEST_WAYLAND_SOCKET"); }
    // The compositor's socket, usable as WAYLAND_DISPLAY.
    static QString socket() { return qEnvironmentVariable("MURMO_TEST_WAYLAND_SOCKET"); }

    // What a program in the rig starts with: the rig's home, runtime folder, compositor and bus,
    // and the suite's PulseAudio daemon.
    static QProcessEnvironment environment()
    {
        return environmentOf(QStringLiteral("MURMO_TEST_WAYLAND"), QStringLiteral("sway"));
    }

    // The environment of a rig whose scripts/testenv file exports <prefix>_HOME, _RUNTIME,
    // _SOCKET and _BUS, on the desktop named.
    static QProcessEnvironment environmentOf(const QString& prefix, const QString& desktop)
    {
        const auto rig = [&](const char* name) { return qEnvironmentVariable(qPrintable(prefix + QLatin1String(name))); };
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("HOME"), rig("_HOME"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), rig("_RUNTIME"));
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), rig("_SOCKET"));
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), desktop);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), rig("_BUS"));
        // The suite ends whatever of its run is left running by MURMO_TEST_TMP.
        for (const char* name : {"PULSE_SERVER", "PULSE_CLIENTCONFIG", "MURMO_VERBOSE", "MURMO_TEST_TMP"})
            if (qEnvironmentVariableIsSet(name))
                env.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
        return env;
    }

    // Starts the program as the rig's user (the same pid: setpriv executes it in its place).
    static void start(QProcess& process, const QString& program, const QStringList& arguments,
                      const QProcessEnvironment& env)
    {
        startAs(qEnvironmentVariable("MURMO_TEST_WAYLAND_USER"), process, program, arguments, env);
    }

    static void startAs(const QString& user, QProcess& process, const QString& program, const QStringList& arguments,
                        const QProcessEnvironment& env)
    {
        process.setProcessEnvironment(env);
        // The test's own working folder may be one the rig's user cannot enter (a clone under
        // /root, or under a folder made by mktemp -d): its programs start in the rig's home.
        process.setWorkingDirectory(env.value(QStringLiteral("HOME")));
        if (user.isEmpty()) {
            process.start(program, arguments);
            return;
        }
        process.start(QStringLiteral("setpriv"),
                      QStringList{QStringLiteral("--reuid=") + user, QStringLiteral("--regid=") + user,
                                  QStringLiteral("--init-groups"), QStringLiteral("--"), program} +
                          arguments);
    }
};

// GNOME (gnome-shell --headless) with GNOME's portal backends and a system bus of its own.
struct GnomeRig {
    static bool available() { return !qEnvironmentVariableIsEmpty("MURMO_TEST_GNOME_SOCKET"); }
    static QString socket() { return qEnvironmentVariable("MURMO_TEST_GNOME_SOCKET"); }

    static QProcessEnvironment environment()
    {
        QProcessEnvironment env = WaylandRig::environmentOf(QStringLiteral("MURMO_TEST_GNOME"), QStringLiteral("GNOME"));
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), qEnvironmentVariable("MURMO_TEST_GNOME_SYSTEM_BUS"));
        return env;
    }

    static void start(QProcess& process, const QString& program, const QStringList& arguments,
                      const QProcessEnvironment& env)
    {
        WaylandRig::startAs(qEnvironmentVariable("MURMO_TEST_GNOME_USER"), process, program, arguments, env);
    }
};

// KDE Plasma's compositor (kwin_wayland --virtual, which hosts the shortcut daemon) with KDE's
// portal backend.
struct KdeRig {
    static bool available() { return !qEnvironmentVariableIsEmpty("MURMO_TEST_KDE_SOCKET"); }
    static QString socket() { return qEnvironmentVariable("MURMO_TEST_KDE_SOCKET"); }

    static QProcessEnvironment environment()
    {
        QProcessEnvironment env = WaylandRig::environmentOf(QStringLiteral("MURMO_TEST_KDE"), QStringLiteral("KDE"));
        env.insert(QStringLiteral("KDE_FULL_SESSION"), QStringLiteral("true"));
        env.insert(QStringLiteral("KDE_SESSION_VERSION"), QStringLiteral("5"));
        return env;
    }

    static void start(QProcess& process, const QString& program, const QStringList& arguments,
                      const QProcessEnvironment& env)
    {
        WaylandRig::startAs(qEnvironmentVariable("MURMO_TEST_KDE_USER"), process, program, arguments, env);
    }
};

}  // namespace murmo::test
