#pragma once

#include <QString>
#include <QUuid>

#include <functional>

namespace murmo {

class TranscriptionStore;

// What the intents need of the running application. The shell implements it over its
// MenuBarController; tests implement it with a fake. Main thread only.
class IntentHost {
public:
    virtual ~IntentHost() = default;

    // True once the menu-bar controller exists (after the first-run setup and the main set-up);
    // until then every intent fails with "Murmo is still starting".
    virtual bool hasMenuBarController() const = 0;
    // True while the first-run setup waits for the user (open, or closed part-way); intents then
    // fail with "setup not finished" and say how to go on.
    virtual bool isSetupPending() const { return false; }
    // The application's one notes model; only asked for when hasMenuBarController() is true.
    virtual TranscriptionStore& transcriptionStore() = 0;

    virtual bool isListening() const = 0;
    // Both go through the controller's one listening path, so the status icon, the menu, the
    // main window and "ListeningStateChanged" follow every change an intent makes.
    virtual void setListening(bool listening) = 0;
    virtual void toggleListening() = 0;

    // How a paste of the latest note ended.
    enum class PasteResult {
        pasted,        // in the focused field
        unconfirmed,   // the paste keys were sent; whether the text arrived cannot be told
        onClipboard,   // not pasted; the note waits on the clipboard
        notDelivered,  // neither pasted nor copied
        partlyTyped,   // typed without the characters the keyboard layout has no keys for
        noNote,        // no note holds text
    };
    // Inserts the most recent note with text into the focused application (or the clipboard);
    // `done` hears how that ended, once, on the main thread (usually later). A dictation whose
    // final text is being made is waited for: its text may be the one to paste.
    virtual void pasteMostRecentNote(std::function<void(PasteResult)> done) = 0;
    // Why no keys can be typed into other applications (the desktop refused Murmo the keyboard);
    // empty while they can.
    virtual QString keyboardControlProblem() const { return {}; }
    // False when the clipboard refused the text (a Wayland desktop lets only the application in
    // front set it).
    virtual bool copyToClipboard(const QString& text) = 0;
    virtual QString clipboardText() const = 0;

    // The note becomes the active note and the main window comes forward on the notes pane.
    virtual void openNote(const QUuid& id) = 0;
    virtual void showNotes() = 0;
    // Reloads the usage records, then shows the usage dashboard.
    virtual void showUsageInsights() = 0;
    virtual void openPreferences() = 0;

    // The outcome of something started from the launcher, which has no caller to hear it: a
    // desktop notice (a failure, or a text the user asked for).
    virtual void reportFailure(const QString& message) = 0;
    virtual void notify(const QString& message) = 0;
};

}  // namespace murmo
