#pragma once

#include "intents/IntentBusNames.h"
#include "intents/MurmoIntentController.h"
#include "intents/NoteSearchIndex.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace murmo {

class IntentHost;
class TranscriptionStore;

// Murmo's intents and desktop search on the session bus, under the application's own name
// com.murmo.Murmo (claimed by the shell's SingleInstance, never here):
//   /com/murmo/Murmo/Intents          com.murmo.Murmo.Intents (murmoctl, scripts, key bindings)
//   /com/murmo/Murmo/SearchProvider   org.gnome.Shell.SearchProvider2
//   /com/murmo/Murmo/KRunner          org.kde.krunner1
// The objects are published before the name is claimed, so a call that started Murmo through
// D-Bus activation finds them; until the shell hands over a host that has its menu-bar
// controller, every intent answers "Murmo is still starting". Main thread only.
class IntentService : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    static inline const QString intentsPath = intent_bus::objectPath(QStringLiteral("Intents"));
    static inline const QString intentsInterface = intent_bus::intentsInterface();
    static inline const QString searchProviderPath = intent_bus::objectPath(QStringLiteral("SearchProvider"));
    static inline const QString krunnerPath = intent_bus::objectPath(QStringLiteral("KRunner"));

    // The launcher's actions (desktop file and org.freedesktop.Application.ActivateAction).
    static inline const QString dictateAction = QStringLiteral("dictate");
    static inline const QString textNoteAction = QStringLiteral("text-note");
    static inline const QString openNoteAction = QStringLiteral("open-note");
    static inline const QString copyLatestAction = QStringLiteral("copy-latest");
    static inline const QString latestTextAction = QStringLiteral("latest-text");

    explicit IntentService(QObject* parent = nullptr);
    ~IntentService() override;

    // The running application; null (or a host without controller) answers "still starting".
    void setHost(IntentHost* host);
    // Publishes the three objects on the bus. False (with the reason) when one could not be.
    bool registerOn(QDBusConnection bus, QString* error = nullptr);

    // Runs one of the launcher's actions inside the application. False when the action is not
    // one of these, or when Murmo is not ready yet (the shell then brings up its setup).
    bool handleDesktopAction(const QString& action);

    const MurmoIntentController& controller() const { return controller_; }
    // The search providers' index, brought up to date with the notes first.
    const NoteSearchIndex& searchIndex();

    // A note as the bus carries it.
    static QVariantMap noteMap(const NoteData& note);

public slots:
    // com.murmo.Murmo.Intents (see com.murmo.Murmo.Intents.xml).
    QString StartRecording();
    QString StopRecording();
    QString ToggleRecording();
    bool IsListening();
    QString CreateNote(const QString& title, const QString& text);
    QString CreateNoteFromClipboard(const QString& title);
    QString OpenNote(const QString& id);
    QString OpenLatestNote();
    // Answered once the paste has ended (a delayed reply).
    QString PasteLatestNote();
    QString CopyLatestNote();
    QString LatestNoteText();
    QString NoteText(const QString& id);
    QString OpenDestination(const QString& destination);
    QList<QVariantMap> ListNotes();
    QList<QVariantMap> SearchNotes(const QString& query);
    QList<QVariantMap> GetNotes(const QStringList& ids);
    QList<QVariantMap> SuggestedNotes();

private:
    template <typename T>
    T answer(const IntentOutcome<T>& outcome);
    // answerTooLarge, logged with the size that was refused.
    template <typename T>
    IntentOutcome<T> refusedAsTooLarge(qsizetype bytes);
    QList<QVariantMap> answerNotes(const IntentOutcome<QList<NoteData>>& notes);
    void watchStore();

    IntentHost* host_ = nullptr;
    MurmoIntentController controller_;
    NoteSearchIndex index_;
    QPointer<TranscriptionStore> watchedStore_;
    QMetaObject::Connection storeWatch_;
    bool indexStale_ = true;
    std::unique_ptr<QObject> gnomeProvider_;
    std::unique_ptr<QObject> krunner_;
    std::optional<QDBusConnection> bus_;
    bool registered_ = false;
};

}  // namespace murmo
