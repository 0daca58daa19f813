#pragma once

#include "core/Diagnostics.h"

#include <QString>

#include <string_view>

namespace murmo::insertion {

// Every step of an insertion logs under one name, whichever class takes it.
inline void log(std::string_view symbol, const QString& message)
{
    diag::line(symbol, "TextInsertionManager", message);
}

}  // namespace murmo::insertion
