#pragma once

#include "core/SettingsStore.h"
#include "data/notes/NoteData.h"
#include "data/notes/NotesTestSupport.h"
#include "data/notes/TranscriptionStore.h"
#include "intents/IntentHost.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>
#include <QThread>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <optional>

namespace murmo::test {

// The running application as the intents see it: a real notes store on a temporary file and a
// controller that records what it was asked to do.
class FakeIntentHost final : public IntentHost {
public:
    // Where the store lives; a fresh temporary folder when empty.
    explicit FakeIntentHost(QString path = {}) : storePath(path.isEmpty() ? dir.filePath(QStringLiteral("notes.store")) : path)
    {
        store = std::make_unique<TranscriptionStore>(TranscriptionStore::StoreLocation::url(storePath), *settings,
                                                     std::nullopt, QStringLiteral("legacyNotesMigrated.v1"));
    }

    bool hasMenuBarController() const override { return ready; }
    bool isSetupPending() const override { return setupPending; }
    TranscriptionStore& transcriptionStore() override { return *store; }
    bool isListening() const override { return listening; }
    void setListening(bool on) override
    {
        calls << (on ? QStringLiteral("setListening(true)") : QStringLiteral("setListening(false)"));
        // The controller switches listening off again when capture cannot start.
        listening = on && captureStarts;
    }
    void toggleListening() override
    {
        calls << QStringLiteral("toggleListening");
        listening = !listening && captureStarts;
    }
    // The insertion ends later, as a real one does (at once without an event loop).
    void pasteMostRecentNote(std::function<void(PasteResult)> done) override
    {
        // As the application does: nothing is pasted without a note that holds text.
        bool hasText = false;
        for (const NoteData& note : store->notes())
            hasText = hasText || !note.body.trimmed().isEmpty();
        if (hasText)
            calls << QStringLiteral("paste");
        const PasteResult result = hasText ? pasteResult : PasteResult::noNote;
        if (!QCoreApplication::instance()) {
            done(result);
            return;
        }
        QTimer::singleShot(100, QCoreApplication::instance(), [done = std::move(done), result] { done(result); });
    }
    QString keyboardControlProblem() const override { return keyboardProblem; }
    bool copyToClipboard(const QString& text) override
    {
        if (clipboardRefuses)
            return false;
        clipboard = text;
        return true;
    }
    QString clipboardText() const override { return clipboard.value_or(QString()); }
    void openNote(const QUuid& id) override
    {
        calls << QStringLiteral("openNote(%1)").arg(id.toString(QUuid::WithoutBraces));
        // The window takes its time to come up (a busy machine): the caller waits.
        QThread::msleep(static_cast<unsigned long>(openNoteDelay.count()));
    }
    void showNotes() override { calls << QStringLiteral("showNotes"); }
    void showUsageInsights() override { calls << QStringLiteral("showUsageInsights"); }
    void openPreferences() override { calls << QStringLiteral("openPreferences"); }
    void reportFailure(const QString& message) override { notices << QStringLiteral("failure: ") + message; }
    void notify(const QString& message) override { notices << message; }

    // Stored as given (no trimming), each note updated a second after the one before.
    NoteData addNote(const QString& body, const std::optional<QString>& title = std::nullopt)
    {
        PersistentNoteData note;
        note.id = QUuid::createUuid();
        note.title = title.value_or(automaticNoteTitle(body));
        note.body = body;
        note.createdAt = note.updatedAt = QDateTime::currentDateTimeUtc().addSecs(++added);
        otherWriter(storePath, *settings)->upsertNote(note);
        store->reloadNotes();
        return *store->findNote(note.id);
    }
    void deleteNote(const QUuid& id) { store->deleteNote(id); }

    QTemporaryDir dir;
    QString storePath;
    std::unique_ptr<SettingsStore> settings = SettingsStore::inMemory();
    std::unique_ptr<TranscriptionStore> store;
    int added = 0;
    bool ready = true;
    // The first-run setup waits for the user (only while not ready).
    bool setupPending = false;
    bool listening = false;
    bool captureStarts = true;
    std::optional<QString> clipboard;
    // A Wayland clipboard without a window of Murmo's in front.
    bool clipboardRefuses = false;
    PasteResult pasteResult = PasteResult::pasted;
    QString keyboardProblem;
    QStringList calls;
    std::chrono::milliseconds openNoteDelay{0};
    QStringList notices;
};

}  // namespace murmo::test
