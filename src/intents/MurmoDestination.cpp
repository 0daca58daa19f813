#include "intents/MurmoDestination.h"

#include "intents/IntentTexts.h"

namespace murmo {

QString rawValue(MurmoDestination destination)
{
    switch (destination) {
    case MurmoDestination::notes:
        return QStringLiteral("notes");
    case MurmoDestination::usage:
        return QStringLiteral("usage");
    case MurmoDestination::settings:
        return QStringLiteral("settings");
    case MurmoDestination::transcriptionSettings:
        return QStringLiteral("transcriptionSettings");
    }
    return {};
}

std::optional<MurmoDestination> destinationFromRawValue(const QString& raw)
{
    for (MurmoDestination destination : allMurmoDestinations)
        if (rawValue(destination) == raw)
            return destination;
    return std::nullopt;
}

QString displayTitle(MurmoDestination destination)
{
    switch (destination) {
    case MurmoDestination::notes:
        return intent_texts::destinationNotes();
    case MurmoDestination::usage:
        return intent_texts::destinationUsage();
    case MurmoDestination::settings:
        return intent_texts::destinationSettings();
    case MurmoDestination::transcriptionSettings:
        return intent_texts::destinationTranscriptionSettings();
    }
    return {};
}

}  // namespace murmo
