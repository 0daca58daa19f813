#include "data/notes/NoteData.h"

#include "data/notes/NoteTitles.h"

namespace murmo {

NoteData convertToNoteData(const PersistentNoteData& note)
{
    NoteData data;
    data.id = note.id;
    data.title = note.title;
    data.body = note.body;
    data.createdAt = note.createdAt;
    data.updatedAt = note.updatedAt;
    data.lastConfidence = note.lastConfidence;
    if (note.lastEngineTypeRaw)
        data.lastEngineType = engine_type::fromRawValue(*note.lastEngineTypeRaw);
    if (note.lastModelID && (!data.lastEngineType || *data.lastEngineType == EngineType::whisper)) {
        QString model = trimmedNoteText(*note.lastModelID);
        if (!model.isEmpty())
            data.lastModelId = std::move(model);
    }
    return data;
}

QString automaticNoteTitle(const QString& body)
{
    QString title = firstWords(body, kAutomaticTitleWordCount);
    if (title == QStringView(kUntitledNoteTitle))
        return QString::fromUtf16(kUntitledPlaceholderTitle);
    return title;
}

}  // namespace murmo
