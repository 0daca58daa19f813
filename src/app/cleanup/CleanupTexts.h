#pragma once

#include "platform/llm/LanguageModel.h"

#include <QCoreApplication>
#include <QString>

// Every sentence the cleanup shows about the language model, in one place for review.
namespace murmo::texts {

inline QString tr(const char* text)
{
    return QCoreApplication::translate("Cleanup", text);
}

inline QString checkingAvailability() { return tr("Checking availability..."); }

inline QString languageModelUnavailable(const llm::LanguageModelAvailability& availability)
{
    using llm::UnavailableReason;
    switch (availability.reason) {
    case UnavailableReason::notConfigured:
        return tr("Start Ollama or a llama.cpp server on this computer to use on-device cleanup.");
    case UnavailableReason::unreachable:
        return tr("The local language model at %1 is not answering.").arg(availability.detail);
    case UnavailableReason::addressRefused:
        return tr("The language model address must be on this computer (localhost or 127.0.0.1).");
    case UnavailableReason::modelNotLoaded:
        if (availability.detail.isEmpty())
            return tr("The local language model server has no model loaded.");
        return tr("The model \"%1\" is not loaded on the local language model server.").arg(availability.detail);
    case UnavailableReason::endpointRefused:
        return tr("The local language model server at %1 refused the request.").arg(availability.detail);
    case UnavailableReason::other:
        break;
    }
    return tr("The on-device language model is unavailable right now.");
}

inline QString cleanupUnavailableForLanguage(const QString& languageName)
{
    return tr("Cleanup is unavailable for %1.").arg(languageName);
}

}  // namespace murmo::texts
