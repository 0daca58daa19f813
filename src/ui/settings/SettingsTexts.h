#pragma once

#include <QCoreApplication>
#include <QString>

// Every sentence of the settings panes that says something about the desktop, the engines or the
// product, in one place for review. Texts that name no platform stay in the pane that shows them.
namespace murmo::settings_texts {

inline QString tr(const char* text) { return QCoreApplication::translate("Settings", text); }

// The product's own addresses: the support mail goes to the same address the answers name.
inline constexpr const char* kSupportEmail = "support@murmo.app";
inline constexpr const char* kWebsite = "murmo.app";
inline constexpr const char* kSupportSubject = "[Murmo Support]";

// --- General ---
inline QString showInTaskbar() { return tr("Show in taskbar"); }
inline QString followSystemMicrophone(const QString& name)
{
    return tr("Murmo will follow your desktop's sound settings and use %1 when listening starts.").arg(name);
}
inline QString followSystemDefaultMicrophone() { return tr("Murmo will follow your desktop's default microphone."); }
inline QString retentionConfirmTitle() { return tr("Delete older notes?"); }
inline QString retentionConfirmMessage(int count, const QString& period)
{
    return count == 1 ? tr("1 note was last changed more than %1 ago and will be deleted. This cannot be undone.")
                            .arg(period)
                      : tr("%1 notes were last changed more than %2 ago and will be deleted. This cannot be undone.")
                            .arg(count)
                            .arg(period);
}
inline QString launchAtLoginFailed(const QString& detail)
{
    return tr("Murmo could not change its autostart entry: %1").arg(detail);
}

// --- Hotkeys ---
// The dictation key is Fn where the keyboard reports it and Right Ctrl elsewhere.
inline QString dictationKeyRow() { return tr("Dictation key"); }
// `key` is the key this computer dictates with; empty when it is not known yet.
inline QString dictationKeyHold(const QString& key)
{
    return key.isEmpty() ? tr("Hold the dictation key to record, release to stop")
                         : tr("Hold %1 to record, release to stop").arg(key);
}
inline QString dictationKeyToggle(const QString& key)
{
    // Toggle mode pairs the dictation key with the other Control key.
    if (key.isEmpty())
        return tr("Dictation key + the other Ctrl key to start/stop (for long recordings)");
    const QString other = key == QLatin1String("Right Ctrl") ? QStringLiteral("Left Ctrl") : QStringLiteral("Ctrl");
    return tr("%1 + %2 to start/stop (for long recordings)").arg(key, other);
}
inline QString dictationKeyHelp(const QString& key)
{
    return key.isEmpty() ? tr("The dictation key is Fn on keyboards that report it, otherwise Right Ctrl.")
                         : tr("The dictation key on this computer is %1.").arg(key);
}
inline QString shiftOnlyRefused() { return tr("Add Ctrl, Alt or Super: Shift alone would fire while typing capitals."); }
inline QString modifierRequired() { return tr("Hold Ctrl, Alt or Super with the key."); }
inline QString unsupportedKey() { return tr("This key cannot be used in a hotkey. Try a letter, digit or F-key."); }
inline QString recordingHint() { return tr("Press Escape to cancel."); }

// --- Models ---
inline QString builtInDescription()
{
    return tr("Speech recognition built into Murmo (PocketSphinx). Works at once with the installed language "
              "packages; no download needed.");
}
inline QString builtInLegacyDescription() { return tr("The built-in recognizer's plain decoder. No download required."); }
inline QString whisperDescription()
{
    return tr("High accuracy on-device transcription. Multiple model sizes.");
}
inline QString deleteModelTitle() { return tr("Delete model?"); }
inline QString deleteModelMessage(const QString& name, const QString& size)
{
    return tr("%1 (%2) will be removed from this computer. You can download it again later.").arg(name, size);
}

// --- Advanced ---
inline QString cleanupDescription()
{
    return tr("Use a local language model to clean up transcribed text entirely on this computer.");
}
inline QString titlesDescription() { return tr("Use a local language model to create concise note titles on this computer."); }

// --- Permissions ---
inline QString accessibilityDescription() { return tr("Required to insert text into applications"); }

// --- Support ---
inline QString mailSystemLine(const QString& distribution, const QString& kernel)
{
    return QStringLiteral("Linux: %1 (kernel %2)").arg(distribution, kernel);
}

}  // namespace murmo::settings_texts
