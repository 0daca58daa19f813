#include "app/session/DictationTidier.h"

#include "app/cleanup/SafetySensitiveText.h"
#include "app/session/SessionLog.h"
#include "app/session/SessionPorts.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "data/DataTexts.h"
#include "data/notes/NoteData.h"
#include "data/notes/NoteTitles.h"
#include "data/notes/TranscriptionStore.h"
#include "speech/RecognitionLanguageCatalog.h"

#include <utility>

namespace murmo {

using session_log::log;

DictationTidier::DictationTidier(Scheduler& main, SettingsStore& settings, TranscriptionStore& store,
                                 NoteTidying& model)
    : settings_(settings), store_(store), model_(model), main_(main)
{
}

QString DictationTidier::languageFor(EngineType engine) const
{
    return RecognitionLanguageCatalog::selectedLanguageIdentifier(engine, settings_);
}

void DictationTidier::tidy(EngineType engine, const QString& text, const NoteData& savedNote)
{
    startCleanup(engine, text, languageFor(engine), savedNote.id, savedNote.body);
}

void DictationTidier::startCleanup(EngineType engine, const QString& text, const QString& language,
                                   const QUuid& noteId, const QString& bodyAtSave)
{
    main_.post([this, engine, text, language, noteId, bodyAtSave] {
        const bool enabled = engine != EngineType::whisper && settings_.boolean(settings_keys::enableAICleanup);
        log("🧠", QStringLiteral("AI cleanup %1 for %2")
                     .arg(enabled ? QStringLiteral("enabled") : QStringLiteral("disabled"),
                          engine_type::displayName(engine)));
        if (!enabled)
            return;
        if (isSafetySensitive(text)) {
            log("🧠", QStringLiteral("Skipping cleanup for safety-sensitive transcript"));
            return;
        }
        model_.cleanUp(text, language, main_.guard([this, text, language, noteId, bodyAtSave](const ModelReply& reply) {
            QString cleaned;
            if (reply.text) {
                cleaned = *reply.text;
                lastCleanupFailure_.clear();
            } else {
                // Without a local model the rule-based cleanup is the designed path, not a failure;
                // a real failure is told once, not at every dictation until it is mended.
                if (reply.noLocalModel)
                    log("🧠", QStringLiteral("No local language model, applying fallback cleanup"));
                else if (std::exchange(lastCleanupFailure_, reply.errorDescription) != reply.errorDescription)
                    log("⚠️", QStringLiteral("AI cleanup failed, applying fallback cleanup: ") + reply.errorDescription);
                else
                    log("🧠", QStringLiteral("AI cleanup failed again, applying fallback cleanup"));
                cleaned = model_.fallbackCleanup(text, language);
            }
            applyCleanedText(text, cleaned, noteId, bodyAtSave);
        }));
    });
}

void DictationTidier::applyCleanedText(const QString& text, const QString& cleaned, const QUuid& noteId,
                                       const QString& bodyAtSave)
{
    const QString dictated = trimmedNoteText(text);
    const QString replacement = trimmedNoteText(cleaned);
    if (replacement == dictated) {
        log("🧠", QStringLiteral("Cleanup left transcription unchanged"));
        return;
    }
    const auto note = store_.findNote(noteId);
    if (!note || note->body != bodyAtSave) {
        log("🧠", QStringLiteral("Skipping cleanup apply because note changed"));
        return;
    }
    // The note stores the dictation trimmed after whatever it held before; only that tail is
    // replaced. A body that does not end with it keeps every word it has.
    if (dictated.isEmpty() || replacement.isEmpty() || !bodyAtSave.endsWith(dictated)) {
        log("🧠", QStringLiteral("Skipping cleanup apply because the note does not end with the dictated text"));
        return;
    }
    const QString newBody = bodyAtSave.left(bodyAtSave.size() - dictated.size()) + replacement;
    if (!store_.updateNote(noteId, note->title, newBody, data_texts::noteNotUpdated()))
        return;
    if (const auto updated = store_.findNote(noteId))
        generateTitle(*updated);
    log("🧠", QStringLiteral("Cleanup adjusted saved note text"));
}

void DictationTidier::generateTitle(const NoteData& note)
{
    if (!settings_.boolean(settings_keys::enableAITitleGeneration))
        return;
    if (!isAutomaticNoteTitle(note.title, note.body))
        return;
    const QString language = languageFor(note.lastEngineType.value_or(EngineType::appleSpeech));
    main_.post([this, noteId = note.id, body = note.body, language] {
        model_.generateTitle(body, language, main_.guard([this, noteId, body](const ModelReply& reply) {
            if (!reply.text) {
                log("⚠️", QStringLiteral("Title generation unavailable: ") + reply.errorDescription);
                return;
            }
            if (reply.text->trimmed().isEmpty())
                return;
            store_.updateGeneratedNoteTitle(noteId, *reply.text, body);
        }));
    });
}

}  // namespace murmo
