#include "data/notes/NotesStorageConfiguration.h"

#include "core/AppPaths.h"
#include "data/DataTexts.h"
#include "data/notes/NotesPersistenceError.h"

#include <QDir>

namespace murmo::NotesStorageConfiguration {

QString desktopStoreURL()
{
    // The data folder is already ".../Murmo" (the store folder of this configuration).
    const QString folder = paths::dataDir();
    if (!paths::makePrivateFolder(folder)) {
        throw NotesPersistenceError(
            data_texts::folderNotCreated(folder),
            QStringLiteral("mkpath failed for %1").arg(folder));
    }
    // The folder holds the user's notes and usage history: theirs alone, also when an earlier
    // version made it readable by everyone.
    paths::restrictToOwner(folder);
    return folder + QLatin1Char('/') + QLatin1String(desktopStoreFileName);
}

std::shared_ptr<NotesDatabase> makeOnDiskContainer(const QString& path)
{
    return NotesDatabase::openFile(path);
}

std::shared_ptr<NotesDatabase> makeInMemoryContainer()
{
    return NotesDatabase::openInMemory();
}

std::shared_ptr<NotesDatabase> makeDesktopContainer()
{
    return makeOnDiskContainer(desktopStoreURL());
}

}  // namespace murmo::NotesStorageConfiguration
