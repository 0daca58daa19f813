#pragma once

#include "app/session/MenuBarController.h"
#include "app/session/SessionFakes.h"
#include "core/ManualScheduler.h"
#include "core/NotificationCenter.h"
#include "core/SettingsStore.h"
#include "data/notes/TranscriptionStore.h"
#include "data/usage/UsageTracker.h"
#include "data/notes/NotesTestSupport.h"
#include "ui/main/MainWindow.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace murmo::test {

// A main window on the real notes store (a temporary file), the real controller with fake
// ports, and virtual time for every delay.
class MainWindowFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        storePath = dir.filePath(QStringLiteral("notes.store"));
        store = std::make_unique<TranscriptionStore>(TranscriptionStore::StoreLocation::url(storePath), *settings,
                                                     std::nullopt, QStringLiteral("legacyNotesMigrated"),
                                                     [this] { return now; });
        usage = std::make_unique<UsageTracker>(
            *settings, 730,
            UsageTracker::Environment{[this] { return now; }, [] { return UsageCalendar::inZone(QTimeZone::utc()); },
                                      dir.path()});
        controller = std::make_unique<MenuBarController>(MenuBarController::Dependencies{
            main, *settings, notifications, *store, *usage, capture, speech, insertion, permissions, cues, tidying,
            [this] { return now; }});
        controller->setUp();
    }

    void TearDown() override
    {
        window.reset();
        controller.reset();
    }

    void makeWindow(bool appear = true)
    {
        window = std::make_unique<MainWindow>(MainWindow::Dependencies{
            main, *settings, notifications, *controller, *usage,
            [this](const QString& text) { clipboard << text; }, [this] { return now; },
            QLocale(QLocale::English, QLocale::UnitedStates), [this] { commands << QStringLiteral("quit"); },
            [this] { commands << QStringLiteral("check-for-updates"); }});
        if (appear)
            window->appear();
    }

    void advance(double s)
    {
        now = now.addMSecs(static_cast<qint64>(s * 1000));
        main.advanceSeconds(s);
    }

    NoteData addNote(const QString& body, const std::optional<QString>& title = std::nullopt)
    {
        NoteData note = store->createNote(title, body, 1.0f, std::nullopt, std::nullopt);
        advance(1);
        return note;
    }

    QString storedBody(const QUuid& id) const
    {
        const auto note = store->findNote(id);
        return note ? note->body : QStringLiteral("<gone>");
    }
    QString storedTitle(const QUuid& id) const
    {
        const auto note = store->findNote(id);
        return note ? note->title : QStringLiteral("<gone>");
    }

    // A partial result of the previewing engine.
    void partial(const QString& text)
    {
        controller->updateLiveTranscriptPreview(TranscriptionResult{text, false, 0.9f, EngineType::appleSpeechAnalyzer});
    }
    void startDictation()
    {
        controller->toggleListening();
        advance(MenuBarController::speechStartDelay);
    }
    void stopDictation(const QString& finalText)
    {
        controller->toggleListening();
        speech.deliverLatestFinal(finalText);
        main.runUntilIdle();
    }

    QTemporaryDir dir;
    QString storePath;
    QDateTime now = QDateTime(QDate(2026, 3, 14), QTime(9, 30), Qt::LocalTime);
    ManualScheduler main;
    std::unique_ptr<SettingsStore> settings = SettingsStore::inMemory();
    NotificationCenter notifications;
    OutputCapture output;
    std::unique_ptr<TranscriptionStore> store;
    std::unique_ptr<UsageTracker> usage;
    FakeCapture capture;
    FakeSpeech speech;
    FakeInsertion insertion;
    FakePermissions permissions;
    FakeCues cues;
    FakeTidying tidying;
    std::unique_ptr<MenuBarController> controller;
    QStringList clipboard;
    // The application commands the window asked for ("quit", "check-for-updates").
    QStringList commands;
    std::unique_ptr<MainWindow> window;
};

}  // namespace murmo::test

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
