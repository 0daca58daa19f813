#pragma once

#include "app/session/MenuBarController.h"
#include "app/session/SessionFakes.h"
#include "core/NotificationCenter.h"
#include "core/QtScheduler.h"
#include "core/SettingsStore.h"
#include "data/notes/TranscriptionStore.h"
#include "data/usage/UsageTracker.h"
#include "ui/main/MainWindow.h"
#include "SettingsRig.h"

#include <QDateTime>
#include <QQuickView>
#include <QString>

#include <memory>
#include <vector>

namespace murmo {

// The main window with everything it reads, on a notes store in `folder`, the real controller
// with ports that do nothing, and the event loop as its scheduler.
class MainWindowRig {
public:
    explicit MainWindowRig(const QString& folder, QDateTime now = QDateTime::currentDateTime());
    ~MainWindowRig();

    // Notes with everyday texts, created over the last days.
    void addSampleNotes();
    // `count` generated notes in one batch (for the benchmark).
    void addGeneratedNotes(int count);
    // Two weeks of dictation from a few applications.
    void addSampleUsage();

    // Makes the view and loads the QML (not shown yet).
    QQuickView& createView(QSize size = QSize(960, 700));
    // Shows the view and waits until it has drawn.
    void showAndWait();
    // Lets the event loop run and redraw for a moment.
    void settle(int milliseconds = 150);

    // A dictation under way with a partial result showing.
    void startPreview(const QString& partialText);

    MainWindow& window() { return *window_; }
    MenuBarController& controller() { return *controller_; }
    TranscriptionStore& store() { return *store_; }
    QQuickView* view() { return view_.get(); }
    SettingsRig& settingsRig() { return *settingsRig_; }
    SettingsStore& settings() { return *settings_; }
    QDateTime now() const { return now_; }

private:
    // Writes the notes exactly as given, as another program would, and shows them.
    void storeAsGiven(const std::vector<PersistentNoteData>& notes);

    QString storePath_;
    QDateTime now_;
    MainThreadScheduler main_;
    std::unique_ptr<SettingsStore> settings_ = SettingsStore::inMemory();
    NotificationCenter notifications_;
    std::unique_ptr<TranscriptionStore> store_;
    std::unique_ptr<UsageTracker> usage_;
    test::FakeCapture capture_;
    test::FakeSpeech speech_;
    test::FakeInsertion insertion_;
    test::FakePermissions permissions_;
    test::FakeCues cues_;
    test::FakeTidying tidying_;
    std::unique_ptr<MenuBarController> controller_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<SettingsRig> settingsRig_;
    std::unique_ptr<QQuickView> view_;
};

}  // namespace murmo
