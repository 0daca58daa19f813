#pragma once

#include <QCoreApplication>
#include <QString>

// The sentences of the language-model layer's errors, in one place for review. They end up in
// the log and, through the cleanup, in front of the user.
namespace murmo::llm::texts {

inline QString tr(const char* text)
{
    return QCoreApplication::translate("LanguageModel", text);
}

inline QString unavailable() { return tr("The local language model is not available."); }
inline QString timedOut() { return tr("The local language model took too long to answer."); }
inline QString refused(const QString& serverMessage)
{
    if (serverMessage.isEmpty())
        return tr("The local language model refused the request.");
    return tr("The local language model refused the request: %1").arg(serverMessage);
}
inline QString connectionFailed() { return tr("The local language model could not be reached."); }
inline QString invalidResponse() { return tr("The local language model sent an answer Murmo cannot read."); }
inline QString addressNotLocal()
{
    return tr("The language model address must be on this computer (localhost or 127.0.0.1).");
}
inline QString addressInvalid() { return tr("The language model address is not a valid http address."); }
inline QString otherUsersServer(const QString& account)
{
    return tr("The local language model server belongs to another user (%1); Murmo sends your text only to a "
              "server run by you or by the system.")
        .arg(account);
}
inline QString noChatModel()
{
    return tr("The local language model server offers no model that can chat (only embedding models, for "
              "instance).");
}

}  // namespace murmo::llm::texts
