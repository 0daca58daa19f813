#include "data/notes/TranscriptionStore.h"

#include "core/Diagnostics.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "data/DataTexts.h"
#include "data/notes/LegacyNotesMigration.h"
#include "data/notes/LocalizedTextMatcher.h"
#include "data/notes/NoteTitles.h"
#include "data/notes/NotesPersistenceError.h"
#include "data/notes/NotesStorageConfiguration.h"

#include <QtGlobal>

#include <algorithm>
#include <utility>

namespace murmo {

namespace {

std::shared_ptr<NotesDatabase> makeContainer(const NotesStoreLocation& location)
{
    switch (location.kind()) {
    case NotesStoreLocation::Kind::url:
        return NotesStorageConfiguration::makeOnDiskContainer(location.path());
    case NotesStoreLocation::Kind::defaultLocation:
        return NotesStorageConfiguration::makeDesktopContainer();
    case NotesStoreLocation::Kind::inMemory:
        break;
    }
    return NotesStorageConfiguration::makeInMemoryContainer();
}

void printLine(const QString& line)
{
    diag::plainWarning(line);
}

// Beside the store file: "notes.store" keeps its waiting dictations in "notes.store.waiting".
QString waitingFilePath(const NotesStoreLocation& location)
{
    switch (location.kind()) {
    case NotesStoreLocation::Kind::url:
        return location.path() + QStringLiteral(".waiting");
    case NotesStoreLocation::Kind::defaultLocation:
        try {
            return NotesStorageConfiguration::desktopStoreURL() + QStringLiteral(".waiting");
        } catch (const NotesPersistenceError&) {
            return {};
        }
    case NotesStoreLocation::Kind::inMemory:
        break;
    }
    return {};
}

bool publishedBefore(const NoteData& a, const NoteData& b)
{
    if (a.updatedAt != b.updatedAt)
        return a.updatedAt > b.updatedAt;
    return a.createdAt > b.createdAt;
}

}  // namespace

TranscriptionStore::TranscriptionStore(StoreLocation location, SettingsStore& userDefaults,
                                       std::optional<QString> legacyDatabasePath, QString migrationFlagKey,
                                       NotesClock clock, QObject* parent)
    : QObject(parent), userDefaults_(userDefaults), clock_(std::move(clock)), clockDoubt_(userDefaults)
{
    std::shared_ptr<NotesDatabase> container;
    QString activeKey = settings_keys::activeNoteID.key();
    try {
        container = makeContainer(location);
    } catch (const NotesPersistenceError& error) {
        // The file stays exactly as it is: it may hold every note the user has, and a later
        // start (after an update, a repair, freed space) may open it again.
        persistenceErrorMessage_ = data_texts::notesDatabaseNotOpened(error.localizedDescription());
        openProblem_ = *persistenceErrorMessage_;
        printLine(QStringLiteral("SQLite failed to load notes store: ") + error.fullDescription());
        try {
            container = NotesStorageConfiguration::makeInMemoryContainer();
        } catch (const NotesPersistenceError& fallbackError) {
            qFatal("Unable to create fallback notes store: %s", fallbackError.fullDescription().toUtf8().constData());
        }
        // The desktop store's active note stays as it is for the next start.
        activeKey = settings_keys::sharedActiveNoteID.key();
        inMemoryFallback_ = true;
    }
    notesStore_ = std::make_unique<NotesStore>(std::move(container), userDefaults_, activeKey, printLine,
                                               [this] { return stampTime(); });
    // A store kept in memory keeps what waits in memory too.
    if (!inMemoryFallback_)
        waiting_ = WaitingTranscriptions(waitingFilePath(location));

    // Migrating into a store that is thrown away at exit would mark the legacy notes as moved
    // while keeping none of them.
    if (!inMemoryFallback_) {
        try {
            migrateLegacyCoreDataNotes(location, legacyDatabasePath, migrationFlagKey, userDefaults_, *notesStore_,
                                       clock_);
        } catch (const NotesPersistenceError& error) {
            persistenceErrorMessage_ = data_texts::legacyNotesNotMigrated(error.localizedDescription());
            printLine(QStringLiteral("Failed to migrate legacy Core Data notes: ") + error.fullDescription());
        }
    }

    reloadNotes();
    // What an earlier run could not save goes in now when the store takes it.
    opening_ = true;
    if (waiting_.load() && !waiting_.isEmpty())
        saveWaitingTranscriptions();
    opening_ = false;
}

TranscriptionStore::~TranscriptionStore() = default;

QDateTime TranscriptionStore::now() const
{
    const QDateTime current = clock_ ? clock_() : QDateTime::currentDateTimeUtc();
    return QDateTime::fromMSecsSinceEpoch(current.toMSecsSinceEpoch(), Qt::UTC);
}

QDateTime TranscriptionStore::stampTime()
{
    const QDateTime reading = now();
    // A store in memory keeps nothing these dates are given to.
    if (!inMemoryFallback_)
        clockDoubt_.observe(reading, clockSync_);
    return reading;
}

void TranscriptionStore::publishActiveNoteID(const std::optional<QUuid>& id)
{
    if (activeNoteID_ == id)
        return;
    activeNoteID_ = id;
    emit activeNoteIDChanged();
    emit changed();
}

void TranscriptionStore::setActiveNoteUuid(const QUuid& id)
{
    selectNote(id.isNull() ? std::nullopt : std::optional<QUuid>(id));
}

void TranscriptionStore::selectNote(const std::optional<QUuid>& id)
{
    notesStore_->setActiveNoteID(id);
    publishActiveNoteID(id);
}

void TranscriptionStore::reloadNotes()
{
    std::vector<PersistentNoteData> stored;
    try {
        notesStore_->ensureValidActiveNote();
        stored = notesStore_->fetchAllNotes();
    } catch (const NotesPersistenceError& error) {
        publishedInSync_ = false;
        reportPersistenceError(data_texts::notesNotLoaded(), error);
        return;
    }
    publishedInSync_ = true;
    QList<NoteData> list;
    list.reserve(static_cast<qsizetype>(stored.size()));
    for (const PersistentNoteData& note : stored)
        list.append(convertToNoteData(note));
    // The store hands them out in this order already; sorting only when it did not keeps the
    // reload cheap.
    if (!std::is_sorted(list.cbegin(), list.cend(), publishedBefore))
        std::stable_sort(list.begin(), list.end(), publishedBefore);

    notes_ = std::move(list);
    transcriptions_ = notes_;
    const std::optional<QUuid> active = notesStore_->activeNoteID();
    const bool activeChanged = active != activeNoteID_;
    activeNoteID_ = active;

    emit notesChanged();
    emit transcriptionsChanged();
    if (activeChanged)
        emit activeNoteIDChanged();
    emit changed();
}

void TranscriptionStore::publishWrittenNote(const PersistentNoteData& written)
{
    // Exactly one note was written (a dictation, a new note), and the published list matches the
    // store after a successful reload: put that note in its place instead of reading every note
    // again, which would make each of them cost as much as the whole notes history.
    if (!publishedInSync_) {
        reloadNotes();
        return;
    }
    NoteData note = convertToNoteData(written);
    // Let go of the second reference so the list changes in place rather than being copied.
    transcriptions_ = QList<NoteData>();
    qsizetype at = -1;
    for (qsizetype i = 0; i < notes_.size(); ++i) {
        if (notes_[i].id == note.id) {
            at = i;
            break;
        }
    }
    if (at < 0) {
        const auto place = std::find_if(notes_.cbegin(), notes_.cend(),
                                        [&](const NoteData& other) { return !publishedBefore(other, note); });
        notes_.insert(place - notes_.cbegin(), std::move(note));
    } else {
        notes_[at] = std::move(note);
        for (; at > 0 && publishedBefore(notes_[at], notes_[at - 1]); --at)
            std::swap(notes_[at], notes_[at - 1]);
        for (; at + 1 < notes_.size() && publishedBefore(notes_[at + 1], notes_[at]); ++at)
            std::swap(notes_[at], notes_[at + 1]);
    }
    transcriptions_ = notes_;
    const std::optional<QUuid> active = notesStore_->activeNoteID();
    const bool activeChanged = active != activeNoteID_;
    activeNoteID_ = active;

    emit notesChanged();
    emit transcriptionsChanged();
    if (activeChanged)
        emit activeNoteIDChanged();
    emit changed();
}

void TranscriptionStore::reportPersistenceError(const QString& context, const NotesPersistenceError& error)
{
    reportPersistenceError(context, error.localizedDescription());
}

void TranscriptionStore::reportPersistenceError(const QString& context, const QString& localizedDescription)
{
    persistenceErrorMessage_ = context + QStringLiteral(": ") + localizedDescription;
    printLine(*persistenceErrorMessage_);
    emit persistenceErrorMessageChanged();
    emit changed();
}

NoteData TranscriptionStore::createNote(const std::optional<QString>& title, const QString& body, float confidence,
                                        std::optional<EngineType> engineType, const std::optional<QString>& modelId,
                                        QString* failure)
{
    const std::optional<QString> engineRaw =
        engineType ? std::optional<QString>(engine_type::rawValue(*engineType)) : std::nullopt;
    try {
        const PersistentNoteData note = notesStore_->createNote(title, body, engineRaw, modelId, confidence);
        publishWrittenNote(note);
        if (failure && inMemoryFallback_)
            *failure = openProblem_;
        return convertToNoteData(note);
    } catch (const NotesPersistenceError& error) {
        reportPersistenceError(data_texts::noteNotCreated(), error);
        if (failure)
            *failure = persistenceErrorText();
    }
    // Not saved: the caller still gets the note it asked for.
    NoteData unsaved;
    unsaved.id = QUuid::createUuid();
    unsaved.createdAt = now();
    unsaved.updatedAt = unsaved.createdAt;
    unsaved.body = trimmedNoteText(body);
    const QString trimmedTitle = title ? trimmedNoteText(*title) : QString();
    unsaved.title = trimmedTitle.isEmpty() ? automaticNoteTitle(unsaved.body) : trimmedTitle;
    unsaved.lastConfidence = confidence;
    unsaved.lastEngineType = engineType;
    unsaved.lastModelId = modelId;
    return unsaved;
}

bool TranscriptionStore::updateNote(const QUuid& id, const QString& title, const QString& body,
                                    const QString& failureContext)
{
    std::optional<PersistentNoteData> written;
    try {
        written = notesStore_->updateNote(id, title, body);
    } catch (const NotesPersistenceError& error) {
        reportPersistenceError(failureContext, error);
        return false;
    }
    if (written)
        publishWrittenNote(*written);
    else
        reloadNotes();
    return true;
}

bool TranscriptionStore::deleteNote(const QUuid& id)
{
    try {
        notesStore_->deleteNote(id);
    } catch (const NotesPersistenceError& error) {
        reportPersistenceError(data_texts::noteNotDeleted(), error);
        return false;
    }
    reloadNotes();
    return true;
}

bool TranscriptionStore::deleteAllNotes()
{
    try {
        notesStore_->deleteAllNotes();
    } catch (const NotesPersistenceError& error) {
        reportPersistenceError(data_texts::notesNotCleared(), error);
        return false;
    }
    reloadNotes();
    return true;
}

std::optional<NoteData> TranscriptionStore::captureTranscription(const QString& text, EngineType engineType,
                                                                 const std::optional<QString>& modelId,
                                                                 float confidence,
                                                                 const std::optional<QUuid>& targetNoteId)
{
    const QString trimmed = trimmedNoteText(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    const std::optional<PersistentNoteData> saved =
        appendOrWait({trimmed, engine_type::rawValue(engineType), modelId, confidence, targetNoteId, now(),
                      QUuid::createUuid()});
    if (!saved)
        return std::nullopt;
    return titledAfterDictation(*saved);
}

std::optional<NoteData> TranscriptionStore::titledAfterDictation(const PersistentNoteData& saved)
{
    publishWrittenNote(saved);
    const NoteData note = convertToNoteData(saved);
    if (!isUntitledPlaceholderTitle(note.title) || trimmedNoteText(note.body).isEmpty())
        return note;
    // The dictated text itself is saved and published already when this fails.
    if (!updateNote(note.id, automaticNoteTitle(note.body), note.body, data_texts::transcriptionNotCaptured()))
        return std::nullopt;
    return findNote(note.id).value_or(note);
}

std::optional<PersistentNoteData> TranscriptionStore::appendOrWait(WaitingTranscriptions::Entry entry)
{
    if (waiting_.isEmpty()) {
        try {
            std::optional<PersistentNoteData> saved = notesStore_->appendTranscription(
                entry.text, entry.engineRaw, entry.modelId, entry.targetNoteId, entry.confidence);
            if (!saved)
                reloadNotes();
            return saved;
        } catch (const NotesPersistenceError& error) {
            reportPersistenceError(data_texts::transcriptionNotCaptured(), error);
            waiting_.add(std::move(entry));
            emit transcriptionsWaiting(error.localizedDescription());
            return std::nullopt;
        }
    }
    // Earlier dictations still wait: this one is saved after them, never before.
    waiting_.add(std::move(entry));
    std::optional<PersistentNoteData> last;
    while (!waiting_.isEmpty()) {
        const QString text = waiting_.entries().first().text;
        const std::optional<std::optional<PersistentNoteData>> saved = saveFirstWaiting();
        if (!saved)
            return std::nullopt;
        last = *saved;
        if (!waiting_.isEmpty() && last)
            publishLateSave(*last, text);
    }
    forgetReceiptsWhenUnneeded();
    return last;
}

void TranscriptionStore::publishLateSave(const PersistentNoteData& saved, const QString& text)
{
    const std::optional<NoteData> note = titledAfterDictation(saved);
    if (!note)
        return;
    // Saved as the store opened: nobody listens yet.
    if (opening_)
        savedAtOpen_.append({*note, text});
    else
        emit waitingTranscriptionSaved(*note, text);
}

void TranscriptionStore::announceSavedAtOpen()
{
    for (const auto& [note, text] : std::exchange(savedAtOpen_, {}))
        emit waitingTranscriptionSaved(note, text);
}

// None when the store refused it again; otherwise what was written (none for a text that
// turned out empty).
std::optional<std::optional<PersistentNoteData>> TranscriptionStore::saveFirstWaiting()
{
    const WaitingTranscriptions::Entry& first = waiting_.entries().first();
    std::optional<PersistentNoteData> saved;
    try {
        // Saved already, by a run that could not take it off the waiting file afterwards.
        if (first.id && notesStore_->hasReceipt(*first.id)) {
            printLine(QStringLiteral("A dictation that waited was saved before; it is not saved again"));
            waiting_.removeFirst();
            return saved;
        }
        saved = notesStore_->appendTranscription(first.text, first.engineRaw, first.modelId, first.targetNoteId,
                                                 first.confidence, first.id);
    } catch (const NotesPersistenceError&) {
        return std::nullopt;
    }
    waiting_.removeFirst();
    return saved;
}

void TranscriptionStore::forgetReceiptsWhenUnneeded()
{
    // The receipts are needed only while the waiting file may still name a text they mark.
    if (!waiting_.isFileCurrent())
        return;
    try {
        notesStore_->forgetReceipts();
    } catch (const NotesPersistenceError&) {
        // Kept until a later save: they only spare texts from being saved twice.
    }
}

qsizetype TranscriptionStore::saveWaitingTranscriptions()
{
    // A dictation saved late does not take the place of the note the next dictation goes to:
    // that one may have been picked by hand, or made for a dictation under way, meanwhile.
    const std::optional<QUuid> activeBefore = notesStore_->activeNoteID();
    bool savedAny = false;
    while (!waiting_.isEmpty()) {
        const QString text = waiting_.entries().first().text;
        const std::optional<std::optional<PersistentNoteData>> saved = saveFirstWaiting();
        if (!saved)
            break;
        savedAny = true;
        if (*saved)
            publishLateSave(**saved, text);
    }
    if (savedAny && activeBefore && notesStore_->activeNoteID() != activeBefore && findNote(activeBefore))
        selectNote(activeBefore);
    if (savedAny) {
        forgetReceiptsWhenUnneeded();
        printLine(waiting_.isEmpty() ? QStringLiteral("Every dictation that waited is saved now")
                                     : QStringLiteral("%1 dictations still wait to be saved").arg(waiting_.entries().size()));
        if (waiting_.isEmpty() && persistenceErrorMessage_) {
            persistenceErrorMessage_.reset();
            emit persistenceErrorMessageChanged();
            emit changed();
        }
    }
    return waiting_.entries().size();
}

QStringList TranscriptionStore::keepWaitingTranscriptions()
{
    if (waiting_.isEmpty())
        return {};
    saveWaitingTranscriptions();
    QStringList lost;
    for (const WaitingTranscriptions::Entry& entry : waiting_.keep())
        lost.append(entry.text);
    return lost;
}

std::optional<NoteData> TranscriptionStore::updateGeneratedNoteTitle(const QUuid& id, const QString& title,
                                                                     const QString& sourceText)
{
    const QString trimmed = trimmedNoteText(title);
    if (trimmed.isEmpty())
        return std::nullopt;
    std::optional<PersistentNoteData> retitled;
    try {
        retitled = notesStore_->updateGeneratedTitle(id, trimmed, sourceText);
    } catch (const NotesPersistenceError& error) {
        reportPersistenceError(data_texts::titleNotUpdated(), error);
        return std::nullopt;
    }
    if (retitled) {
        publishWrittenNote(*retitled);
        return convertToNoteData(*retitled);
    }
    reloadNotes();

    const std::optional<NoteData> current = findNote(id);
    if (!current || !isAutomaticNoteTitle(current->title, current->body))
        return std::nullopt;
    if (!updateNote(id, trimmed, current->body, data_texts::titleNotUpdated()))
        return std::nullopt;
    return findNote(id);
}

TranscriptionStore::OldNotesCleanup TranscriptionStore::cleanupOldNotes(qint64 days, CleanupTrigger trigger)
{
    OldNotesCleanup outcome;
    // A store in memory holds none of the notes kept in the file, nor their dates.
    if (days <= 0 || inMemoryFallback_)
        return outcome;
    qint64 retentionMs = 0;
    if (__builtin_mul_overflow(days, qint64(86400) * 1000, &retentionMs))
        return outcome;  // Further back than any date: nothing is that old.
    const qint64 nowMs = now().toMSecsSinceEpoch();
    qint64 cutoffMs = 0;
    if (__builtin_sub_overflow(nowMs, retentionMs, &cutoffMs))
        return outcome;
    const QDateTime cutoff = QDateTime::fromMSecsSinceEpoch(cutoffMs, Qt::UTC);

    std::vector<PersistentNoteData> stored;
    try {
        stored = notesStore_->fetchAllNotes();
    } catch (const NotesPersistenceError& error) {
        reportPersistenceError(data_texts::oldNotesNotCleanedUp(), error);
        return outcome;
    }
    const bool doubtedBefore = clockDoubt_.doubt().has_value();
    if (trigger == CleanupTrigger::automatic) {
        std::vector<QDateTime> dates;
        dates.reserve(stored.size());
        for (const PersistentNoteData& note : stored)
            dates.push_back(note.updatedAt);
        const NotesClockDoubt::Verdict verdict =
            clockDoubt_.judge(dates, QDateTime::fromMSecsSinceEpoch(nowMs, Qt::UTC), cutoff, clockSync_);
        outcome.clockDoubted = verdict.doubted;
        outcome.longBreak = verdict.longBreak;
        outcome.newest = verdict.newestNote;
    } else {
        clockDoubt_.dismiss();
    }
    if (clockDoubt_.doubt().has_value() != doubtedBefore)
        emit clockDoubtChanged();
    if (outcome.clockDoubted)
        return outcome;
    outcome.cutoff = cutoff;
    const NotesClockDoubt::Ages ages = clockDoubt_.ages();
    for (const PersistentNoteData& note : stored) {
        if (!ages.isOld(note.updatedAt, cutoff))
            continue;
        try {
            notesStore_->deleteNote(note.id);
            ++outcome.deleted;
        } catch (const NotesPersistenceError& error) {
            reportPersistenceError(data_texts::oldNotesNotCleanedUp(), error);
            return outcome;
        }
    }
    reloadNotes();
    return outcome;
}

QList<NoteData> TranscriptionStore::searchNotes(const QString& query) const
{
    const QString trimmed = trimmedNoteText(query);
    if (trimmed.isEmpty())
        return notes_;
    const LocalizedTextMatcher matcher(trimmed);
    QList<NoteData> found;
    for (const NoteData& note : notes_)
        if (matcher.matches(note.title) || matcher.matches(note.body))
            found.append(note);
    return found;
}

std::optional<NoteData> TranscriptionStore::findNote(const std::optional<QUuid>& id) const
{
    if (!id)
        return std::nullopt;
    for (const NoteData& note : notes_)
        if (note.id == *id)
            return note;
    return std::nullopt;
}

}  // namespace murmo
