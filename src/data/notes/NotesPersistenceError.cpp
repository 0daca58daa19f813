#include "data/notes/NotesPersistenceError.h"

namespace murmo {

NotesPersistenceError::NotesPersistenceError(QString localizedDescription, QString fullDescription, int code)
    : localized_(std::move(localizedDescription)), full_(std::move(fullDescription)), code_(code),
      what_(full_.toUtf8())
{
}

}  // namespace murmo
