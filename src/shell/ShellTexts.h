#pragma once

#include <QCoreApplication>
#include <QString>

// Every sentence the application shell shows: the status menu, the windows it hosts, the update
// check. Kept in one place so the wording can be reviewed.
namespace murmo::shelltexts {

inline QString tr(const char* text) { return QCoreApplication::translate("Murmo", text); }

inline QString applicationName() { return tr("Murmo"); }
inline QString startListening() { return tr("Start Listening"); }
inline QString stopListening() { return tr("Stop Listening"); }
inline QString microphone() { return tr("Microphone"); }
inline QString pasteMostRecentNote() { return tr("Paste Most Recent Note"); }
inline QString showNotes() { return tr("Show Notes"); }
inline QString settings() { return tr("Settings..."); }
inline QString checkForUpdates() { return tr("Check for Updates..."); }
inline QString quit() { return tr("Quit Murmo"); }
inline QString warningPrefix() { return tr("Warning: "); }
inline QString noSavedNotes() { return tr("No saved notes yet"); }
inline QString pasteNote(const QString& title) { return tr("Paste \"%1\"").arg(title); }
inline QString automaticMicrophone() { return tr("Auto"); }
inline QString automaticMicrophone(const QString& name) { return tr("Auto (System Default: %1)").arg(name); }
inline QString noMicrophones() { return tr("No microphones available"); }
// The window title while a dictation runs, for desktops without a status area.
inline QString listeningWindowTitle() { return tr("Murmo — Listening"); }
inline QString continueSetup() { return tr("Continue Setup..."); }
// The status item's tooltip while the first-run setup is not finished.
inline QString setupNotFinishedToolTip() { return tr("Murmo: setup not finished"); }
// What a screen reader says for the warning row of the status menu.
inline QString warningAccessibleName(const QString& warning) { return tr("Microphone warning: %1").arg(warning); }

// The paste hotkey, shown beside its menu item (it works everywhere, not only in the menu).
inline QString pasteShortcutHint() { return tr("Super+Caps Lock+V"); }

// Accessibility trust is missing when a saved note is pasted.
inline QString accessibilityOffWarning()
{
    return tr("Accessibility access is off. Murmo will copy text to clipboard until access is enabled.");
}

// A second Murmo on one profile, from another login of the same user: it does not start.
inline QString dictationKeyUnavailableTitle() { return tr("No Dictation Key"); }
inline QString noStatusAreaTitle() { return tr("Murmo Is Running"); }
// A warning of the status menu, told by a notification where no status area shows that menu.
inline QString warningNoticeTitle() { return tr("Murmo Warning"); }
inline QString noStatusAreaBody()
{
    return tr("This desktop has no status area for Murmo's menu. To open Murmo's window, start Murmo again from your "
              "applications.");
}
inline QString profileInUseTitle() { return tr("Murmo is already running"); }
// `pid` is the running Murmo's process, 0 when it has not said; `host` the machine it runs on,
// empty for this one.
inline QString profileInUse(qint64 pid, const QString& host)
{
    const QString rest = tr("This one does not start, so that neither overwrites what the other saves. Quit the "
                            "other Murmo first.");
    if (pid <= 0)
        return tr("Another Murmo is using your notes and settings, perhaps in another login.") + QLatin1Char(' ') + rest;
    const QString which = host.isEmpty() ? tr("process %1").arg(pid) : tr("process %1 on %2").arg(pid).arg(host);
    return tr("Another Murmo (%1) is using your notes and settings, perhaps in another login.").arg(which)
        + QLatin1Char(' ') + rest;
}

// The update check.
inline QString updatesTitle() { return tr("Software Update"); }
inline QString updateAvailable(const QString& available, const QString& installed)
{
    return tr("Murmo %1 is available (you have %2). Install it with your system's software updater.")
        .arg(available, installed);
}
inline QString upToDate(const QString& installed) { return tr("Murmo %1 is the newest version available.").arg(installed); }
inline QString updatedBySystem()
{
    return tr("Murmo is updated with the system's packages. Use your distribution's software updater to get new "
              "versions.");
}
inline QString notInstalledFromPackage()
{
    return tr("This copy of Murmo was not installed from a package, so your system's software updater does not "
              "update it. Get newer versions where you got this one.");
}
inline QString updateCheckFailed(const QString& reason)
{
    return tr("Murmo could not check for updates: %1. Try again later, or use your system's software updater.")
        .arg(reason);
}
inline QString updateCheckTimedOut() { return tr("the package manager did not answer"); }
// PackageKit ended the check with this exit code and gave no reason of its own.
inline QString packageKitFailed(uint exitCode) { return tr("PackageKit error %1").arg(exitCode); }

}  // namespace murmo::shelltexts
