#include "data/notes/NoteData.h"

#include "data/notes/NoteTitles.h"

namespace murmo {

NoteData convertToNoteData(const PersistentNoteData& note)
{
    NoteData data;
    static_cast<NoteFields&>(data) = note;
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
