#pragma once

#include "platform/llm/LanguageModel.h"
#include "platform/llm/LanguageModelTexts.h"

#include <QCoreApplication>
#include <QString>

// Every sentence the cleanup shows about the language model, in one place for review.
namespace murmo::texts {

inline QString checkingAvailability() { return QCoreApplication::translate("Cleanup", "Checking availability..."); }

inline QString languageModelUnavailable(const llm::LanguageModelAvailability& availability)
{
    using llm::UnavailableReason;
    switch (availability.reason) {
    case UnavailableReason::notConfigured:
        return QCoreApplication::translate("Cleanup", "Start Ollama or a llama.cpp server on this computer to use on-device cleanup.");
    case UnavailableReason::unreachable:
        return QCoreApplication::translate("Cleanup", "The local language model at %1 is not answering.").arg(availability.detail);
    case UnavailableReason::addressRefused:
        return llm::texts::addressNotLocal();
    case UnavailableReason::addressInvalid:
        return llm::texts::addressInvalid();
    case UnavailableReason::otherUsersServer:
        return llm::texts::otherUsersServer(availability.detail);
    case UnavailableReason::noChatModel:
        return llm::texts::noChatModel();
    case UnavailableReason::modelNotLoaded:
        if (availability.detail.isEmpty())
            return QCoreApplication::translate("Cleanup", "The local language model server has no model loaded.");
        return QCoreApplication::translate("Cleanup", "The model \"%1\" is not loaded on the local language model server.").arg(availability.detail);
    case UnavailableReason::endpointRefused:
        return QCoreApplication::translate("Cleanup", "The local language model server at %1 refused the request.").arg(availability.detail);
    case UnavailableReason::other:
        break;
    }
    return QCoreApplication::translate("Cleanup", "The on-device language model is unavailable right now.");
}

// Which model serves, when the settings name none and Murmo picked one.
inline QString chosenModel(const QString& model)
{
    return QCoreApplication::translate("Cleanup", "Murmo uses \"%1\", the server's first model that can chat, as no model is named in the settings.")
        .arg(model);
}

inline QString cleanupUnavailableForLanguage(const QString& languageName)
{
    return QCoreApplication::translate("Cleanup", "Cleanup is unavailable for %1.").arg(languageName);
}

}  // namespace murmo::texts
