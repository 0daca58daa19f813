#pragma once

#include <QCoreApplication>
#include <QString>

#include <optional>
#include <vector>

// Every sentence the settings panes show, in one place for review and translation. The panes' view
// models take their texts from here; the QML wraps only the few labels it draws itself.
namespace murmo::settings_texts {

inline QString tr(const char* text) { return QCoreApplication::translate("Settings", text); }

// The product's own addresses: the support mail goes to the same address the answers name.
inline constexpr const char* kSupportEmail = "support@murmo.app";
inline constexpr const char* kWebsite = "murmo.app";
inline constexpr const char* kSupportSubject = "[Murmo Support]";

// --- Sidebar ---
inline QString generalTab() { return tr("General"); }
inline QString modelsTab() { return tr("Models"); }
inline QString permissionsTab() { return tr("Permissions"); }
inline QString advancedTab() { return tr("Advanced"); }
inline QString supportTab() { return tr("Support"); }

// --- General ---
inline QString showInTaskbar() { return tr("Show in taskbar"); }
// Why "Show in taskbar" cannot be switched off.
inline QString taskbarNeededWithoutStatusArea()
{
    return tr("Murmo stays in the taskbar while your panel has no status area to bring its window back from.");
}
inline QString taskbarKeptByDesktop() { return tr("Your desktop keeps every window in the taskbar."); }
inline QString followSystemMicrophone(const QString& name)
{
    return tr("Murmo will follow your desktop's sound settings and use %1 when listening starts.").arg(name);
}
inline QString followSystemDefaultMicrophone() { return tr("Murmo will follow your desktop's default microphone."); }
inline QString searchPrompt() { return tr("Search"); }
inline QString noMatchesFound() { return tr("No matches found"); }
inline QString retentionOneDay() { return tr("1 day"); }
inline QString retentionSevenDays() { return tr("7 days"); }
inline QString retentionThirtyDays() { return tr("30 days"); }
inline QString retentionNinetyDays() { return tr("90 days"); }
inline QString retentionSixMonths() { return tr("6 months"); }
inline QString retentionOneYear() { return tr("1 year"); }
inline QString retentionForever() { return tr("Forever"); }
// A retention period the list does not offer (set by an older version or by hand).
inline QString retentionDays(int days) { return tr("%1 days").arg(days); }
inline QString automaticMicrophone() { return tr("Auto"); }
inline QString manualMicrophone(const QString& name)
{
    return tr("Murmo will keep using %1 until you switch back to Auto.").arg(name);
}
inline QString manualMicrophoneUnavailable()
{
    return tr("The selected microphone is unavailable. Murmo will fall back to Auto.");
}
inline QString clearAllTitle() { return tr("Clear all data"); }
inline QString clearAllMessage()
{
    return tr("This will permanently delete all saved notes. This action cannot be undone.");
}
inline QString clearAllButton() { return tr("Clear"); }
inline QString deleteButton() { return tr("Delete"); }
inline QString retentionConfirmTitle() { return tr("Delete older notes?"); }
inline QString retentionConfirmMessage(int count, const QString& period)
{
    return count == 1 ? tr("1 note was last changed more than %1 ago and will be deleted. This cannot be undone.")
                            .arg(period)
                      : tr("%1 notes were last changed more than %2 ago and will be deleted. This cannot be undone.")
                            .arg(count)
                            .arg(period);
}
// While the cleanup of old notes doubts the clock: `today` is what the clock says, `newest` the
// last change of the newest note it would delete.
inline QString oldNotesKeptForTheClock(const QString& today, const QString& newest, int days)
{
    return QCoreApplication::translate("Settings",
                                       "Old notes are kept: the clock says it is %1, which would make even your newest "
                                       "note (%2) older than %n days. Check your date and time.",
                                       nullptr, days)
        .arg(today, newest);
}
// Before the count of the notes to delete, while the clock is doubted.
inline QString retentionConfirmClockDoubt(const QString& today, const QString& newest)
{
    return tr("The clock says it is %1, and your newest note was last changed on %2. If that date is wrong, cancel "
              "and set your date and time first.")
        .arg(today, newest);
}
inline QString launchAtLoginFailed(const QString& detail)
{
    return tr("Murmo could not change its autostart entry: %1").arg(detail);
}
inline QString autostartFolderNotCreated(const QString& folder) { return tr("cannot create %1").arg(folder); }
inline QString autostartPathNotExpressible(const QString& executable)
{
    return tr("the path %1 holds a line break, a per cent sign or another character an autostart entry cannot "
              "hold; move Murmo to a folder without one")
        .arg(executable);
}

// --- Hotkeys ---
// The dictation key is Fn where the keyboard reports it and Right Ctrl elsewhere.
inline QString dictationKeyRow() { return tr("Dictation key"); }
// The dictation key of keyboards that report no Fn key.
inline QString keyRightCtrl() { return tr("Right Ctrl"); }
// `key` is the key this computer dictates with; empty when it is not known yet.
inline QString dictationKeyHold(const QString& key)
{
    return key.isEmpty() ? tr("Hold the dictation key to record, release to stop")
                         : tr("Hold %1 to record, release to stop").arg(key);
}
// The dictation key is a shortcut the desktop binds: one press starts, the next stops.
inline QString dictationShortcutToggle(const QString& trigger)
{
    return trigger.isEmpty() ? tr("Press the dictation shortcut to start, again to stop (for long recordings)")
                             : tr("Press %1 to start, again to stop (for long recordings)").arg(trigger);
}
inline QString dictationShortcutHelp(const QString& trigger)
{
    return trigger.isEmpty() ? tr("Your desktop chooses the dictation shortcut.")
                             : tr("The dictation shortcut on this computer is %1.").arg(trigger);
}
// Where the hotkeys come from.
inline QString hotkeysFromKeyboards() { return tr("Murmo reads these keys from your keyboards."); }
inline QString hotkeysFromX11() { return tr("Murmo reads these keys through the X11 display."); }
inline QString hotkeysFromDesktopPending()
{
    return tr("Your desktop binds these keys for Murmo and has not answered yet. If it asks, allow Murmo's shortcuts.");
}
inline QString dictationShortcutNotBound()
{
    return tr("Your desktop did not bind Murmo's dictation shortcut, so no key starts a dictation. Bind \"murmoctl "
              "toggle\" to a key in your desktop's keyboard settings.");
}
// `bound` lists the shortcuts with their triggers, from shortcutTrigger().
inline QString hotkeysFromDesktop(const QString& bound)
{
    return tr("Your desktop binds these keys for Murmo (%1). Change them in your desktop's keyboard shortcut settings.")
        .arg(bound);
}
// One shortcut the desktop bound; `trigger` is empty when the desktop left it without one.
inline QString shortcutTrigger(const QString& shortcut, const QString& trigger)
{
    return tr("%1: %2").arg(shortcut, trigger.isEmpty() ? tr("no key yet") : trigger);
}
inline QString dictationShortcutName() { return tr("dictation"); }
inline QString customShortcutName() { return tr("custom hotkey"); }
inline QString pasteShortcutName() { return tr("paste the last note"); }
inline QString dictationKeyToggle(const QString& key)
{
    // Toggle mode pairs the dictation key with the other Control key.
    if (key.isEmpty())
        return tr("Dictation key + the other Ctrl key to start/stop (for long recordings)");
    const QString other = key == keyRightCtrl() ? tr("Left Ctrl") : tr("Ctrl");
    return tr("%1 + %2 to start/stop (for long recordings)").arg(key, other);
}
inline QString dictationKeyHelp(const QString& key)
{
    return key.isEmpty() ? tr("The dictation key is Fn on keyboards that report it, otherwise Right Ctrl.")
                         : tr("The dictation key on this computer is %1.").arg(key);
}
// The names of the keys in a recorded hotkey, as its display string joins them ("Ctrl + Alt + K").
inline QString keySuper() { return tr("Super"); }
inline QString keyAlt() { return tr("Alt"); }
inline QString keyCtrl() { return tr("Ctrl"); }
inline QString keyShift() { return tr("Shift"); }
inline QString keyFn() { return tr("Fn"); }
inline QString keySpace() { return tr("Space"); }
inline QString keyReturn() { return tr("Return"); }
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
inline QString megabytes(const QString& number) { return tr("%1 MB").arg(number); }
inline QString gigabytes(const QString& number) { return tr("%1 GB").arg(number); }
inline QString searchLanguagesPrompt() { return tr("Search languages"); }
inline QString noLanguagesFound() { return tr("No languages found"); }
// Shown until the engine's own list of languages has loaded.
inline QString defaultLanguageName() { return tr("English (United States)"); }
inline QString modelSectionTitle(const QString& engine) { return tr("%1 models").arg(engine); }
// The error line of a model whose download failed again: the count shows each retry ran.
inline QString downloadAttemptFailed(int attempt, const QString& error)
{
    return tr("Attempt %1 failed: %2").arg(attempt).arg(error);
}
inline QString deleteModelTitle() { return tr("Delete model?"); }
inline QString deleteModelMessage(const QString& name, const QString& size)
{
    return tr("%1 (%2) will be removed from this computer. You can download it again later.").arg(name, size);
}

// --- Advanced ---
inline QString copyToClipboardTitle() { return tr("Copy to clipboard"); }
inline QString copyToClipboardDescription()
{
    return tr("Also keep completed dictation on the clipboard after Murmo inserts it. While this is "
              "on (the default), each dictation replaces what you copied before.");
}
inline QString cleanupTitle() { return tr("Enable AI language cleanup"); }
inline QString titlesTitle() { return tr("Auto generate titles"); }
inline QString languageModelUnavailable() { return tr("The local language model is unavailable right now."); }
inline QString cleanupDescription()
{
    return tr("Use a local language model to clean up transcribed text entirely on this computer.");
}
inline QString cleanupByRules() { return tr("Until then Murmo tidies dictated text with its built-in rules."); }
inline QString titlesDescription() { return tr("Use a local language model to create concise note titles on this computer."); }

// --- Permissions ---
inline QString grantPermission() { return tr("Grant"); }
inline QString openPermissionSettings() { return tr("Open settings"); }
// A permission row's mark, as a screen reader reads it.
inline QString permissionGranted() { return tr("Granted"); }
inline QString permissionNotGranted() { return tr("Not granted"); }
inline QString permissionDenied() { return tr("Denied"); }
inline QString microphoneTitle() { return tr("Microphone"); }
inline QString microphoneDescription() { return tr("Required for speech recognition"); }
inline QString speechRecognitionTitle() { return tr("Speech recognition"); }
inline QString speechRecognitionDescription() { return tr("Required for transcribing speech to text"); }
inline QString accessibilityTitle() { return tr("Accessibility"); }
inline QString accessibilityDescription() { return tr("Required to insert text into applications"); }

// --- Support ---
inline QString supportReach(const QString& email)
{
    return tr("You can reach us anytime at %1 or click here.").arg(email);
}
// The link inside supportReach(); a translation keeps the two equal.
inline QString supportClickHere() { return tr("click here"); }
// `reason` says why, as the desktop's opener put it ("no application is set up to open it").
inline QString supportMailNotOpened(const QString& reason)
{
    return tr("Your mail application did not open: %1. Write to %2 from any mail program instead.")
        .arg(reason, QString::fromLatin1(kSupportEmail));
}

}  // namespace murmo::settings_texts

namespace murmo {

// One common question with its answer; `linkRange` is the part of the answer that opens the
// support mail.
struct FAQItem {
    QString question;
    QString answer;
    std::optional<QString> linkRange;
};

}  // namespace murmo

namespace murmo::settings_texts {

// The pane's questions in the order shown.
inline std::vector<FAQItem> supportQuestions()
{
    const QString email = QString::fromLatin1(kSupportEmail);
    return {
        {tr("What is Murmo?"),
         tr("Murmo is a private Linux dictation app that lets you speak naturally and have your words land in "
            "emails, notes, messages, drafts, and documents instead of typing them."),
         std::nullopt},
        {tr("Who is Murmo for?"),
         tr("Murmo is for anyone who wants to write faster by speaking: writers, founders, students, consultants, "
            "researchers, and Linux users who spend too much of the day turning thoughts into text."),
         std::nullopt},
        {tr("Where is Murmo available?"),
         tr("Murmo is available at %1 as a package for Debian and compatible Linux distributions.")
             .arg(QString::fromLatin1(kWebsite)),
         std::nullopt},
        {tr("What are the system requirements?"),
         tr("Murmo runs on 64-bit Linux desktops with X11 or Wayland and PulseAudio or PipeWire. The larger "
            "Whisper models need several gigabytes of memory; each model lists its size before you download it."),
         std::nullopt},
        {tr("How does Murmo handle my data?"),
         tr("Speech is transcribed locally on your computer. Murmo is completely private and has no tracking, no "
            "analytics, and data never leaves your device."),
         std::nullopt},
        {tr("What does Murmo use for text cleanup?"),
         tr("If a local language model server (llama.cpp or Ollama) runs on this computer, Murmo uses it for text "
            "cleanup and titles. Otherwise Murmo tidies the text with its own built-in rules. Nothing is sent "
            "elsewhere."),
         std::nullopt},
        {tr("Does Murmo work without an internet connection?"),
         tr("Core dictation runs locally on your computer. Downloading Whisper models, checking for updates and "
            "getting support need an internet connection."),
         std::nullopt},
        {tr("Does Murmo work on both X11 and Wayland?"),
         tr("Yes. On X11 Murmo can type into almost any application. On Wayland it inserts text through the "
            "accessibility bus, types through the compositor's virtual keyboard where there is one (sway, Hyprland "
            "and other wlroots compositors) and otherwise leaves the text on the clipboard for you to paste; global "
            "hotkeys there need read access to the keyboard devices (the input group). Settings, Permissions says "
            "what your session offers."),
         std::nullopt},
        {tr("Why does Murmo need Accessibility permission?"),
         tr("Accessibility lets Murmo insert dictated text into the app where you're writing. If it is off, Murmo "
            "can alternatively copy transcription to your clipboard for you to paste."),
         std::nullopt},
        {tr("Are future updates included?"),
         tr("Yes. Updates arrive through your distribution's package manager like any other package."),
         std::nullopt},
        {tr("Where are notes stored?"),
         tr("Notes are only stored locally. You can delete them or also change how long they are stored anytime."),
         std::nullopt},
        {tr("Which languages does Murmo support?"),
         tr("Whisper models recognise 99 languages. The built-in recognizer supports the languages whose speech "
            "packages are installed; available languages vary by engine and model."),
         std::nullopt},
        {tr("Do I have to copy and paste transcripts?"),
         tr("No. Once Accessibility is enabled, Murmo inserts text automatically into most text fields. When "
            "automatic insertion is unavailable, the text is left on the clipboard to paste with Ctrl+V."),
         std::nullopt},
        {tr("How can I request a feature or send feedback?"), supportReach(email), supportClickHere()},
        {tr("How can I report an issue?"), supportReach(email), supportClickHere()},
    };
}
inline QString versionLine(const QString& version, const QString& build)
{
    return tr("Version %1 (%2)").arg(version, build);
}
inline QString mailSystemLine(const QString& distribution, const QString& kernel)
{
    return QStringLiteral("Linux: %1 (kernel %2)").arg(distribution, kernel);
}

}  // namespace murmo::settings_texts
