#pragma once

#include "murmo/Version.h"

#include <QString>

// The names Murmo's intents go by on the session bus, all from the application identifier, for
// the service and for murmoctl alike.
namespace murmo::intent_bus {

inline QString serviceName()
{
    return QString::fromLatin1(version::kApplicationIdentifier);
}

// "/com/murmo/Murmo/<leaf>".
inline QString objectPath(const QString& leaf)
{
    return QLatin1Char('/') + serviceName().replace(QLatin1Char('.'), QLatin1Char('/')) + QLatin1Char('/') + leaf;
}

inline QString intentsInterface()
{
    return serviceName() + QStringLiteral(".Intents");
}

// Every error an intent answers with is named "<service>.Error.<what>".
inline QString errorPrefix()
{
    return serviceName() + QStringLiteral(".Error.");
}

}  // namespace murmo::intent_bus
