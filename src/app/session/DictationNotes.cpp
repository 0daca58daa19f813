#include "app/session/DictationNotes.h"

#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "data/DataTexts.h"
#include "data/notes/NoteTitles.h"
#include "data/notes/TranscriptionStore.h"

namespace murmo {

namespace {

QStringList listed(const SettingsStore& settings)
{
    return settings.string(settings_keys::dictationNotesInProgress).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

}  // namespace

std::optional<NoteData> DictationNotes::saveFinalText(const std::optional<QUuid>& noteId, const FinalText& final,
                                                      float confidence, const std::optional<QUuid>& passedOver)
{
    const std::optional<QUuid> activeBefore = store_.activeNoteID();
    const auto model = final.engine == EngineType::whisper ? final.model : std::nullopt;
    auto note = store_.captureTranscription(final.text, final.engine, model, confidence, noteId);
    if (note && activeBefore && *activeBefore != note->id && activeBefore != passedOver && store_.findNote(activeBefore))
        store_.selectNote(*activeBefore);
    return note;
}

void DictationNotes::writeDraft(const QUuid& noteId, Draft& draft)
{
    if (draft.abandoned || draft.text.isEmpty() || draft.text == draft.written)
        return;
    const auto note = store_.findNote(noteId);
    if (!note)
        return;
    if (draft.base && note->body != TranscriptionStore::appendedBody(*draft.base, draft.written)) {
        // Someone wrote in the note meanwhile: their text stays, the final text is appended.
        draft.abandoned = true;
        return;
    }
    // Marked as written before the store tells of the change: those it tells (the main window)
    // ask which part of the note is the dictation's.
    const Draft before = draft;
    draft.base = draft.base.value_or(note->body);
    draft.written = draft.text;
    if (!store_.updateNote(noteId, note->title, TranscriptionStore::appendedBody(*draft.base, draft.text),
                           data_texts::noteNotUpdated()))
        draft = before;
}

void DictationNotes::withdrawDraft(const std::optional<QUuid>& noteId, Draft& draft)
{
    const Draft old = std::exchange(draft, Draft{});
    if (!old.base || old.abandoned || !noteId)
        return;
    const auto note = store_.findNote(noteId);
    if (!note || note->body != TranscriptionStore::appendedBody(*old.base, old.written))
        return;
    store_.updateNote(*noteId, note->title, *old.base, data_texts::noteNotUpdated());
}

bool DictationNotes::isEmpty(const QUuid& noteId) const
{
    const auto note = store_.findNote(noteId);
    return note && trimmedNoteText(note->body).isEmpty() && isAutomaticNoteTitle(note->title, note->body);
}

bool DictationNotes::removeIfEmpty(const QUuid& noteId)
{
    return isEmpty(noteId) && store_.deleteNote(noteId);
}

void DictationNotes::setInProgress(const QUuid& noteId, bool inProgress)
{
    QStringList ids = listed(settings_);
    const QString text = TranscriptionStore::noteIdText(noteId);
    if (ids.contains(text) == inProgress)
        return;
    if (inProgress)
        ids.append(text);
    else
        ids.removeAll(text);
    if (ids.isEmpty())
        settings_.remove(settings_keys::dictationNotesInProgress);
    else
        settings_.setString(settings_keys::dictationNotesInProgress, ids.join(QLatin1Char(' ')));
}

int DictationNotes::removeAbandoned()
{
    const QStringList ids = listed(settings_);
    if (ids.isEmpty())
        return 0;
    int removed = 0;
    // A note the store would not remove now (another program holds it, a full disk) stays
    // listed for the start after, or it would stay as an empty "Untitled note" for good.
    QStringList refused;
    for (const QString& text : ids) {
        const QUuid id(text);
        if (id.isNull() || !isEmpty(id))
            continue;
        if (store_.deleteNote(id))
            ++removed;
        else
            refused.append(text);
    }
    if (refused.isEmpty())
        settings_.remove(settings_keys::dictationNotesInProgress);
    else
        settings_.setString(settings_keys::dictationNotesInProgress, refused.join(QLatin1Char(' ')));
    return removed;
}

}  // namespace murmo
