#pragma once

#include "shell/StatusItem.h"

#include <QStringList>

namespace murmo::test {

// A status item model that records the choices sent to it.
class FakeStatusModel final : public StatusItem::Model {
public:
    bool listening = false;
    std::optional<QString> warning;
    std::optional<QString> standIn;
    std::optional<NoteData> note;
    std::vector<MicrophoneMenuEntry> microphones;
    QStringList calls;

    bool isListening() const override { return listening; }
    std::optional<QString> activeWarning() const override { return warning; }
    std::optional<QString> recognizerStandIn() const override { return standIn; }
    std::optional<NoteData> mostRecentNonEmptyNote() const override { return note; }
    std::vector<MicrophoneMenuEntry> microphoneEntries() const override { return microphones; }

    void toggleListening() override { calls << "toggleListening"; }
    void selectAutomaticMicrophone() override { calls << "selectAutomaticMicrophone"; }
    void selectManualMicrophone(const QString& uid) override { calls << "selectManualMicrophone:" + uid; }
    void pasteMostRecentNote() override { calls << "pasteMostRecentNote"; }
    void showTranscriptionHistory() override { calls << "showTranscriptionHistory"; }
    void openPreferences() override { calls << "openPreferences"; }
    void checkForUpdates() override { calls << "checkForUpdates"; }
    void quitApp() override { calls << "quitApp"; }
    void showMainWindow() override { calls << "showMainWindow"; }
    void menuWillOpen() override { calls << "menuWillOpen"; }
    void menuDidClose() override { calls << "menuDidClose"; }
    void continueSetup() override { calls << "continueSetup"; }
};

}  // namespace murmo::test
