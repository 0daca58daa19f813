#pragma once

#include <QString>

namespace murmo::paths {

// The application's folders, read from the XDG variables at each call (so tests can point them
// at temporary folders). None is created here.
QString dataDir();    // $XDG_DATA_HOME/Murmo   (default ~/.local/share/Murmo)
QString configDir();  // $XDG_CONFIG_HOME/Murmo (default ~/.config/Murmo)
QString cacheDir();   // $XDG_CACHE_HOME/Murmo  (default ~/.cache/Murmo)
QString modelsDir();  // dataDir()/Models

}  // namespace murmo::paths
