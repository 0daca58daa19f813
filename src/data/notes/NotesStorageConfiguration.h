#pragma once

#include "data/notes/NotesDatabase.h"

#include <QString>

#include <memory>

namespace murmo::NotesStorageConfiguration {

// The app group shared with the phone edition, kept so records stay interchangeable with it.
inline constexpr char appGroupIdentifier[] = "group.ai.tessarin.murmo.shared";
// The active note of the desktop store lives under settings_keys::activeNoteID; the shared store
// and the in-memory fallback store use settings_keys::sharedActiveNoteID, so a run on the fallback
// never disturbs the desktop store's active note.
inline constexpr char configurationName[] = "Notes";
inline constexpr char storeFolderName[] = "Murmo";
inline constexpr char desktopStoreFileName[] = "notes.store";
inline constexpr char sharedStoreFileName[] = "ios-notes.store";

// $XDG_DATA_HOME/Murmo/notes.store. Creates the folder; nothing is created at the file itself.
// Throws NotesPersistenceError when the folder cannot be created.
QString desktopStoreURL();

// The container on the store file at exactly `path`. Throws NotesPersistenceError.
std::shared_ptr<NotesDatabase> makeOnDiskContainer(const QString& path);
// An empty container in memory; everything in it is gone when it is released.
std::shared_ptr<NotesDatabase> makeInMemoryContainer();
// desktopStoreURL(), then makeOnDiskContainer on it.
std::shared_ptr<NotesDatabase> makeDesktopContainer();

}  // namespace murmo::NotesStorageConfiguration
