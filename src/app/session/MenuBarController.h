#pragma once

#include "app/session/DictationNotes.h"
#include "app/session/DictationTidier.h"
#include "app/session/DictationWarnings.h"
#include "app/session/SessionPorts.h"
#include "core/AudioBuffer.h"
#include "core/NotificationNames.h"
#include "core/Scheduler.h"
#include "core/ScopedScheduler.h"
#include "core/Subject.h"
#include "data/notes/NoteData.h"
#include "data/notes/TranscriptionStore.h"
#include "speech/types/EngineType.h"
#include "speech/TranscriptionResult.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace murmo {

class AudioHold;
struct Dictation;
class NotificationCenter;
class SettingsStore;
class UsageTracker;

// The one object that runs dictation: it turns "start" and "stop" into captured audio, a final
// text in the application that was in front, a saved note, a usage record, a tidied note and a
// title. It draws nothing: the status item, its menu and the main window observe its published
// properties and follow its update signals (statusIconUpdateRequested, menuUpdateRequested,
// microphoneMenuRebuildRequested).
//
// Each dictation keeps its own insertion target, note and usage dates, so a final text that
// arrives after a capture restart or after the next dictation began still lands where its own
// dictation was going, and is counted once with it. Recognition of a new dictation (or segment)
// starts without waiting for the final text still due from the one before: the speech manager
// keeps every stopped session until its final is out and hands each final to the callback of
// the session it ends, which carries its dictation. A session ends with its final text, empty
// when nothing was recognised, or with a failed start; either way nothing waits on it after.
//
// While a dictation is recognised its text so far is kept in its note (at most
// draftSaveInterval behind), so a crash loses little; the final text takes its place. The note
// made for a dictation that ended without text, which the user did not write in, is removed,
// and at start-up so is such a note left by a run that ended during its dictation.
//
// Main thread only; every delay runs on the main scheduler it is given.
class MenuBarController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isListening READ isListening NOTIFY isListeningChanged)
    Q_PROPERTY(QString liveTranscriptPreview READ liveTranscriptPreview NOTIFY liveTranscriptPreviewChanged)
    Q_PROPERTY(MainWindowDestination mainWindowDestination READ mainWindowDestination WRITE setMainWindowDestination
                   NOTIFY mainWindowDestinationChanged)
    Q_PROPERTY(murmo::TranscriptionStore* transcriptionStore READ transcriptionStorePointer CONSTANT)
    Q_PROPERTY(QString activeAudioWarning READ activeAudioWarningText NOTIFY activeAudioWarningChanged)

public:
    // The panes of the main window.
    enum class MainWindowDestination { notes, usage, settings };
    Q_ENUM(MainWindowDestination)

    static constexpr double speechStartDelay = 0.1;
    // A sound server that went away during a dictation is waited for this long, and looked for
    // this often, before the dictation ends.
    static constexpr double soundServerReturnWait = 10.0;
    static constexpr double soundServerPollInterval = 0.2;
    // Restarts of a failing or stalling microphone one dictation may cost; past them it ends.
    static constexpr int maxCaptureRecoveriesPerDictation = 3;
    // How far the text kept in a dictation's note may lag behind the recognizer.
    static constexpr double draftSaveInterval = 2.0;

    static inline const QString listeningStateChangedNotification =
        QString::fromLatin1(notification_names::listeningStateChanged);

    struct Dependencies {
        Scheduler& mainScheduler;
        SettingsStore& settings;
        NotificationCenter& notifications;
        TranscriptionStore& transcriptionStore;
        UsageTracker& usageTracker;
        CaptureControl& audioManager;
        SpeechControl& speechManager;
        InsertionControl& textInsertionManager;
        PermissionGate& permissionManager;
        SoundCuePlayer& soundCueManager;
        NoteTidying& textCleanupManager;
        // The wall clock of usage dates; the system clock when empty.
        std::function<QDateTime()> now = {};
        // Asks whether the system clock is synchronized and hands the answer (on the main thread,
        // now or later, once) to the callback; no query when empty: unknown.
        std::function<void(std::function<void(ClockSync)>)> clockSync = {};
    };

    explicit MenuBarController(Dependencies dependencies, QObject* parent = nullptr);
    ~MenuBarController() override;

    // Subscribes to the audio manager, the speech manager and the notes, and purges old notes.
    // Call once, after the shell connected its update signals.
    void setUp();

    // Published state.
    bool isListening() const { return isListening_; }
    const QString& liveTranscriptPreview() const { return liveTranscriptPreview_; }
    MainWindowDestination mainWindowDestination() const { return mainWindowDestination_; }
    void setMainWindowDestination(MainWindowDestination destination);
    TranscriptionStore& transcriptionStore() const { return store_; }
    const std::optional<QString>& activeAudioWarning() const { return warnings_.active(); }

    // Session fields, readable for the tests.
    bool shouldReuseActiveNoteOnNextListeningStart() const { return shouldReuseActiveNoteOnNextListeningStart_; }
    const std::optional<QDateTime>& usageSessionStartDate() const { return usageSessionStartDate_; }
    const std::optional<QDateTime>& usageSessionStopDate() const { return usageSessionStopDate_; }

    // Listening. Every caller (dictation key, menu, main window, D-Bus intents) goes through
    // toggleListening or setListening, which update the icon and the menu and post
    // "ListeningStateChanged" in the same way, so nothing records without the indicator showing it.
    Q_INVOKABLE void toggleListening();
    // Turns listening on or off; nothing when it already is.
    Q_INVOKABLE void setListening(bool listening);
    // The dictation key may be going down (Right Ctrl, known only after a moment held alone):
    // capture starts now so the first words are heard, but nothing of a dictation happens. The
    // next listening start takes the capture over with its audio; a drop stops it and discards
    // its audio and its warnings, as if it never began.
    void beginTentativeCapture();
    void dropTentativeCapture();

    // What the audio manager reports when capture restarts (public for the tests, which play it).
    void handleCaptureRestart(CaptureRestartReason reason);
    // The main window reports that the user picked a note: the next dictation goes there.
    Q_INVOKABLE void recordManualNoteSelection(const QUuid& noteId);
    // Shows the recognizer's text so far (public for the window tests and the window rig, which
    // show a preview without a recognizer).
    void updateLiveTranscriptPreview(const TranscriptionResult& result);

    // Asks for a title while the note's title is still automatic; the main window calls it
    // after the user edited a note.
    Q_INVOKABLE void generateNoteTitle(const NoteData& note);

    // A dictation is still to end: listening, or a final text of it still due. Quitting waits for
    // this (and then for the insertion of the text).
    bool hasDictationInProgress() const;
    // A dictation whose listening ended has not yet put its final text in its field and note.
    bool awaitsFinalText() const;
    // The note's text less what a dictation under way has written there so far (its text until
    // the final one comes): the note's finished text.
    QString finishedText(const NoteData& note) const;

    // Warnings: one stands at a time, for 8 s.
    void showWarning(const QString& message);

    // Menu hooks for the shell: the status menu opened (its insertion target is captured for a
    // paste chosen from it) or closed; the microphone items.
    void menuWillOpen();
    void menuDidClose();
    Q_INVOKABLE void selectAutomaticMicrophone();
    Q_INVOKABLE void selectManualMicrophone(const QString& uid);

signals:
    void isListeningChanged();
    void liveTranscriptPreviewChanged();
    void mainWindowDestinationChanged();
    void activeAudioWarningChanged();
    // Every showing of a warning, also a repeated one, and the withdrawal of the notice of a wait
    // that is over (where else the warnings are told follows them).
    void userWarningShown(const QString& text);
    void userWarningWithdrawn(const QString& text);
    // The controller's own change signal: also sent for every change of the notes.
    void changed();
    void statusIconUpdateRequested();
    void menuUpdateRequested();
    void microphoneMenuRebuildRequested();
    // The note made for a dictation that produced no text is about to be removed unless it holds
    // something: a window with unsaved edits to it saves them now.
    void emptyDictationNoteRemovalPending(const QUuid& noteId);

private:
    using DictationPtr = std::shared_ptr<Dictation>;

    static constexpr double selectionChangeRestartDelay = 0.35;
    static constexpr double deviceRestartDelay = 0.25;
    static constexpr double warningDuration = 8.0;
    static constexpr float startCueVolume = 0.12f;
    static constexpr float stopCueVolume = 0.08f;

    // What the shell redraws. Each emits the matching request signal.
    void updateStatusIcon();
    void updateMenu();
    void rebuildMicrophoneMenu();

    void scheduleSpeechStart(std::uint64_t generation, double delay);
    void cancelPendingSpeechStart();
    void restartListening(double delay);
    // The restart's capture start; `serverAwaySince`: since when the sound server has been away.
    void resumeCapture(std::uint64_t generation, std::optional<Duration> serverAwaySince);
    // Picks the note the next dictation goes to: the id of the note made for it, or none when it
    // goes to the active note. When the store refuses to make it now (another program holds
    // the store, a full disk), the id is that of the note its first saved text will make.
    std::optional<QUuid> prepareActiveNote();
    void clearLiveTranscriptPreview();
    void applyRetentionPolicy();
    void purgeOldNotes();
    void clearWarning();
    void tellStandIn();

    // The steps of a listening change, only ever taken through toggleListening: startListening
    // expects isListening already true and stopListening leaves it as it is.
    void startListening();
    void stopListening();

    TranscriptionStore* transcriptionStorePointer() const { return &store_; }
    QString activeAudioWarningText() const { return warnings_.active().value_or(QString()); }

    void setIsListening(bool value);
    void announceListeningChange();
    QDateTime now() const;
    void observeAudioManager();
    void observeSpeechManager();
    DictationPtr newDictation();
    void handleFirstAudioWait(FirstAudioWait wait);
    // The warning line changed: the published text, the icon and the menu follow.
    void warningChanged(bool textChanged);
    void beginSpeech(std::uint64_t generation);
    void startTranscriptionFor(const DictationPtr& dictation);
    void startTranscriptionFor(const DictationPtr& dictation, Publisher<AudioBuffer>& buffers);
    bool holdsUnheardAudio() const;
    void recognizeUnheardAudio(std::unique_ptr<AudioHold> hold);
    void captureFailedAtRestart();
    // The entry of every final text: the speech manager's final-text callback, made for one
    // dictation's segment, hands it here with that dictation, so it lands where its dictation
    // was going whichever dictation is running by then.
    void handleFinalTranscription(const DictationPtr& dictation, std::uint64_t segment, const FinalText& final);
    bool isAwaitedByEarlierDictation(const QUuid& noteId) const;
    void endDictation(Dictation& dictation, const QDateTime& stopDate);
    void finishIfDone(Dictation& dictation);
    void recordUnrecordedSegments(Dictation& dictation);
    void removeEmptyDictationNote(Dictation& dictation);
    void keepDraft(const TranscriptionResult& result);
    static QString joinedText(const QString& earlier, const QString& text);
    void recordUsage(Dictation& dictation, const QString& text, EngineType engine);
    std::optional<NoteData> saveFinalText(Dictation& dictation, const FinalText& final);

    Scheduler& main_;
    SettingsStore& settings_;
    NotificationCenter& notifications_;
    TranscriptionStore& store_;
    UsageTracker& usage_;
    CaptureControl& audio_;
    SpeechControl& speech_;
    InsertionControl& insertion_;
    PermissionGate& permissions_;
    SoundCuePlayer& sounds_;
    std::function<QDateTime()> clock_;
    std::function<void(std::function<void(ClockSync)>)> clockSync_;
    DictationNotes notes_;
    DictationTidier tidier_;
    DictationWarnings warnings_;
    // The stand-in the user was last told of (empty once the chosen engine dictates again).
    QString toldStandIn_;

    std::vector<Subscription> cancellables_;
    DelayedWork pendingRestartWorkItem_;
    DelayedWork pendingSpeechStartWorkItem_;
    std::uint64_t speechStartGeneration_ = 0;
    bool shouldReuseActiveNoteOnNextListeningStart_ = false;
    std::optional<QDateTime> usageSessionStartDate_;
    std::optional<QDateTime> usageSessionStopDate_;

    bool isListening_ = false;
    QString liveTranscriptPreview_;
    MainWindowDestination mainWindowDestination_ = MainWindowDestination::notes;

    // The dictation that listening started last (kept after its stop until the next start), and
    // every dictation not yet finished, oldest first: earlier ones may still await final texts.
    DictationPtr current_;
    std::vector<DictationPtr> unfinished_;
    // Audio of the current capture run, held from the capture's start until recognition takes it.
    std::unique_ptr<AudioHold> audioHold_;
    // A capture begun at a press that may not be the dictation key, with its audio and warnings.
    bool tentativeCapture_ = false;
    std::unique_ptr<AudioHold> tentativeHold_;
    std::vector<QString> tentativeWarnings_;
    bool discardingTentativeWarnings_ = false;

    // Audio a capture run heard that recognition never took, for the run after a restart.
    std::deque<AudioBuffer> carriedAudio_;
    bool holdCarriesAudio_ = false;  // audioHold_ began with audio an earlier run heard
    // The dictation and segment whose recognition started last: the recognizer's partial results
    // are its text so far.
    DictationPtr recognizing_;
    std::uint64_t recognizingSegment_ = 0;
    DelayedWork draftSaveWorkItem_;
    // The held audio of the dictation that stopped last, recognised at its stop.
    std::unique_ptr<AudioHold> unheardAudio_;
    std::uint64_t nextDictationId_ = 1;
    // The controller's own work on the main scheduler, and the final-text callbacks it hands the
    // speech manager: declared last, so it closes first as the controller goes, and nothing of
    // it runs afterwards.
    ScopedScheduler mainScope_;
};

using MainWindowDestination = MenuBarController::MainWindowDestination;

}  // namespace murmo
