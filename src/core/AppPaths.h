#pragma once

#include <QString>

namespace murmo::paths {

// The application's folders, read from the XDG variables at each call (so tests can point them
// at temporary folders). None is created here.
QString dataDir();    // $XDG_DATA_HOME/Murmo   (default ~/.local/share/Murmo)
QString configDir();  // $XDG_CONFIG_HOME/Murmo (default ~/.config/Murmo)
QString cacheDir();   // $XDG_CACHE_HOME/Murmo  (default ~/.cache/Murmo)
QString modelsDir();  // dataDir()/Models
// The user's configuration base itself, where other programs look too (autostart entries):
// $XDG_CONFIG_HOME, default ~/.config.
QString configHome();

// Creates `folder` and every missing parent with owner-only access (0700), as the XDG
// base-directory specification asks of the folders an application creates; folders that exist
// are left as they are. False when it cannot be made.
bool makePrivateFolder(const QString& folder);
// makePrivateFolder, then restrictToOwner on the folder itself: Murmo's own folders (config,
// cache) hold what other local users must not read, also where an earlier version made them
// readable by everyone.
bool makeOwnFolder(const QString& folder);
// Takes group and other access away from an existing file or folder of this user that should be
// private (one an earlier version created readable by everyone). Links are left alone.
void restrictToOwner(const QString& path);

}  // namespace murmo::paths
