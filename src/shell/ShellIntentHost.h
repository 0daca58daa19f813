#pragma once

#include "intents/IntentHost.h"

namespace murmo {

class AppDelegate;

// The running application as the intents, murmoctl and the desktop search see it: the
// delegate's menu-bar controller (once the main set-up made it), its notes, the clipboard and
// the main window's panes. Main thread only.
class ShellIntentHost final : public IntentHost {
public:
    explicit ShellIntentHost(AppDelegate& app) : app_(app) {}

    bool hasMenuBarController() const override;
    bool isSetupPending() const override;
    TranscriptionStore& transcriptionStore() override;
    bool isListening() const override;
    void setListening(bool listening) override;
    void toggleListening() override;
    void pasteMostRecentNote(std::function<void(PasteResult)> done) override;
    QString keyboardControlProblem() const override;
    bool copyToClipboard(const QString& text) override;
    QString clipboardText() const override;
    void openNote(const QUuid& id) override;
    void showNotes() override;
    void showUsageInsights() override;
    void openPreferences() override;
    void reportFailure(const QString& message) override;
    void notify(const QString& message) override;

private:
    AppDelegate& app_;
};

}  // namespace murmo
