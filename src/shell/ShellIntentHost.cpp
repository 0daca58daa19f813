#include "shell/ShellIntentHost.h"

#include "app/session/MenuBarController.h"
#include "shell/AppDelegate.h"
#include "shell/ShellTexts.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/input/InputInjector.h"
#include "platform/notifications/UserNotifier.h"

namespace murmo {

bool ShellIntentHost::hasMenuBarController() const { return app_.menuBarController() != nullptr; }

bool ShellIntentHost::isSetupPending() const { return app_.isSetupPending(); }

TranscriptionStore& ShellIntentHost::transcriptionStore() { return app_.menuBarController()->transcriptionStore(); }

bool ShellIntentHost::isListening() const { return app_.menuBarController()->isListening(); }

// Both through the controller, as the dictation key and the menu do: the icon, the menu, the
// window and "ListeningStateChanged" follow.
void ShellIntentHost::setListening(bool listening) { app_.menuBarController()->setListening(listening); }

void ShellIntentHost::toggleListening() { app_.menuBarController()->toggleListening(); }

void ShellIntentHost::pasteMostRecentNote(std::function<void(PasteResult)> done)
{
    app_.pasteMostRecentNote(std::move(done));
}

QString ShellIntentHost::keyboardControlProblem() const
{
    const InputInjector* input = app_.inputInjector();
    return input ? input->unavailableReason() : QString();
}

bool ShellIntentHost::copyToClipboard(const QString& text)
{
    Clipboard* clipboard = app_.clipboard();
    return clipboard && clipboard->setText(text);
}

QString ShellIntentHost::clipboardText() const
{
    const Clipboard* clipboard = app_.clipboard();
    return clipboard ? clipboard->text() : QString();
}

void ShellIntentHost::openNote(const QUuid& id) { app_.openNote(id); }

void ShellIntentHost::showNotes() { app_.showTranscriptionHistory(); }

void ShellIntentHost::showUsageInsights() { app_.showUsageInsights(); }

void ShellIntentHost::openPreferences() { app_.openPreferences(); }

void ShellIntentHost::reportFailure(const QString& message) { notify(message); }

void ShellIntentHost::notify(const QString& message)
{
    if (UserNotifier* notifier = app_.notifier())
        notifier->show(shelltexts::applicationName(), message);
}

}  // namespace murmo
