#pragma once

#include "core/Diagnostics.h"

#include <QString>

#include <string_view>

namespace murmo::session_log {

// The dictation controller and the collaborators it owns write one log, under the controller's
// name, so that one dictation's lines read as one.
inline void log(std::string_view symbol, const QString& message)
{
    diag::line(symbol, "MenuBarController", message);
}

}  // namespace murmo::session_log
