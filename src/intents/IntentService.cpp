#include "intents/IntentService.h"

#include "core/Diagnostics.h"
#include "intents/BusAnswerSize.h"
#include "data/notes/TranscriptionStore.h"
#include "intents/DesktopSearchProviders.h"
#include "intents/IntentHost.h"
#include "intents/IntentTexts.h"
#include "intents/IntentsAdaptor.h"
#include "intents/MurmoIntents.h"
#include "intents/MurmoNoteEntity.h"
#include "intents/MurmoNoteEntityQuery.h"

#include <QDBusError>
#include <QDBusMetaType>
#include <QDateTime>
#include <QUuid>

#include <type_traits>

namespace murmo {
namespace {

constexpr const char* kType = "IntentService";

std::optional<QString> optionalTitle(const QString& title)
{
    if (title.isEmpty())
        return std::nullopt;
    return title;
}

QString isoDate(const QDateTime& date) { return date.toUTC().toString(Qt::ISODateWithMs); }

}  // namespace

IntentService::IntentService(QObject* parent)
    : QObject(parent), controller_([this] { return host_; })
{
    KRunnerProvider::registerTypes();
    qDBusRegisterMetaType<QList<QVariantMap>>();
    new IntentsAdaptor(this);
    SearchProviderContext context{[this]() -> const NoteSearchIndex& { return searchIndex(); }, &controller_};
    gnomeProvider_ = std::make_unique<GnomeSearchProvider>(context);
    krunner_ = std::make_unique<KRunnerProvider>(context);
}

IntentService::~IntentService()
{
    if (bus_ && registered_) {
        bus_->unregisterObject(intentsPath);
        bus_->unregisterObject(searchProviderPath);
        bus_->unregisterObject(krunnerPath);
    }
    QObject::disconnect(storeWatch_);
}

void IntentService::setHost(IntentHost* host)
{
    host_ = host;
    indexStale_ = true;
}

bool IntentService::registerOn(QDBusConnection bus, QString* error)
{
    bus_ = bus;
    const bool intents = bus.registerObject(intentsPath, this, QDBusConnection::ExportAdaptors);
    const bool gnome = bus.registerObject(searchProviderPath, gnomeProvider_.get(), QDBusConnection::ExportAllSlots);
    const bool krunner = bus.registerObject(krunnerPath, krunner_.get(), QDBusConnection::ExportAllSlots);
    registered_ = intents || gnome || krunner;
    if (intents && gnome && krunner)
        return true;
    if (error)
        *error = bus.lastError().isValid() ? bus.lastError().message() : QStringLiteral("an object path is taken");
    return false;
}

// MARK: the search index

void IntentService::watchStore()
{
    TranscriptionStore* store = (host_ && host_->hasMenuBarController()) ? &host_->transcriptionStore() : nullptr;
    if (store == watchedStore_)
        return;
    QObject::disconnect(storeWatch_);
    watchedStore_ = store;
    indexStale_ = true;
    // Every change of the notes marks the index; the next question rebuilds it from the store,
    // so what was deleted or purged is never answered.
    if (store)
        storeWatch_ = connect(store, &TranscriptionStore::changed, this, [this] { indexStale_ = true; });
}

const NoteSearchIndex& IntentService::searchIndex()
{
    watchStore();
    if (!watchedStore_) {
        index_.clear();
        indexStale_ = true;
    } else if (indexStale_) {
        controller_.indexNotesInSpotlight(index_);
        indexStale_ = false;
    }
    return index_;
}

// MARK: answers

template <typename T>
T IntentService::answer(const IntentOutcome<T>& outcome)
{
    if constexpr (std::is_same_v<T, QString>) {
        if (outcome.ok() && busSize(outcome.value()) > largestBusAnswer)
            return answer(refusedAsTooLarge<QString>(busSize(outcome.value())));
    }
    if (outcome.ok())
        return outcome.value();
    if (calledFromDBus())
        sendErrorReply(dbusErrorName(outcome.error()), outcome.errorDescription());
    return T();
}

template <typename T>
IntentOutcome<T> IntentService::refusedAsTooLarge(qsizetype bytes)
{
    const QString method = calledFromDBus() ? message().member() : QStringLiteral("an intent");
    diag::line("⚠️", kType, QStringLiteral("The answer to %1 (%L2 bytes) is too large for the bus; refused")
                               .arg(method)
                               .arg(bytes));
    return MurmoIntentError::answerTooLarge;
}

QVariantMap IntentService::noteMap(const NoteData& note)
{
    const MurmoNoteEntity entity = makeNoteEntity(note);
    return QVariantMap{{QStringLiteral("id"), NoteSearchIndex::idText(entity.id)},
                       {QStringLiteral("title"), entity.title},
                       {QStringLiteral("preview"), entity.bodyPreview},
                       {QStringLiteral("created"), isoDate(note.createdAt)},
                       {QStringLiteral("updated"), isoDate(note.updatedAt)}};
}

QList<QVariantMap> IntentService::answerNotes(const IntentOutcome<QList<NoteData>>& notes)
{
    QList<QVariantMap> maps;
    if (!notes.ok()) {
        answer(IntentOutcome<QString>(notes.error(), notes.errorDetail()));
        return maps;
    }
    maps.reserve(notes.value().size());
    for (const NoteData& note : notes.value())
        maps.append(noteMap(note));
    if (const qsizetype bytes = busSize(maps); bytes > largestBusAnswer) {
        answer(refusedAsTooLarge<QString>(bytes));
        return {};
    }
    return maps;
}

QString IntentService::StartRecording() { return answer(controller_.startRecording()); }
QString IntentService::StopRecording() { return answer(controller_.stopRecording()); }
QString IntentService::ToggleRecording() { return answer(controller_.toggleRecording()); }

bool IntentService::IsListening()
{
    if (!host_ || !host_->hasMenuBarController())
        return answer(IntentOutcome<bool>(unavailableReason(host_ && host_->isSetupPending())));
    return host_->isListening();
}

QString IntentService::CreateNote(const QString& title, const QString& text)
{
    return answer(createNoteIntent(controller_, text, optionalTitle(title)));
}

QString IntentService::CreateNoteFromClipboard(const QString& title)
{
    return answer(createNoteFromClipboardIntent(controller_, optionalTitle(title)));
}

QString IntentService::OpenNote(const QString& id) { return answer(controller_.openNoteWithId(QUuid::fromString(id))); }
QString IntentService::OpenLatestNote() { return answer(openLatestNoteIntent(controller_)); }
QString IntentService::PasteLatestNote()
{
    if (!calledFromDBus()) {
        controller_.pasteLatestNote([](const IntentOutcome<QString>&) {});
        return {};
    }
    // The answer waits for the insertion's end, so the caller hears what really happened; the
    // bus goes on serving other calls meanwhile.
    setDelayedReply(true);
    controller_.pasteLatestNote([bus = connection(), request = message()](const IntentOutcome<QString>& outcome) {
        bus.send(outcome.ok() ? request.createReply(outcome.value())
                              : request.createErrorReply(dbusErrorName(outcome.error()), outcome.errorDescription()));
    });
    return {};
}
QString IntentService::CopyLatestNote() { return answer(controller_.copyLatestNote()); }
QString IntentService::LatestNoteText() { return answer(controller_.latestNoteText()); }
QString IntentService::NoteText(const QString& id) { return answer(controller_.noteTextWithId(QUuid::fromString(id))); }

QString IntentService::OpenDestination(const QString& destination)
{
    const std::optional<MurmoDestination> pane = destinationFromRawValue(destination);
    if (!pane) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::InvalidArgs, intent_texts::unknownDestination(destination));
        return {};
    }
    return answer(controller_.openDestination(*pane));
}

QList<QVariantMap> IntentService::ListNotes() { return answerNotes(controller_.allNotes()); }
QList<QVariantMap> IntentService::SearchNotes(const QString& query)
{
    return answerNotes(MurmoNoteEntityQuery(controller_).notesMatching(query));
}

QList<QVariantMap> IntentService::GetNotes(const QStringList& ids)
{
    QList<QUuid> uuids;
    for (const QString& id : ids)
        uuids.append(QUuid::fromString(id));
    return answerNotes(MurmoNoteEntityQuery(controller_).notesFor(uuids));
}

QList<QVariantMap> IntentService::SuggestedNotes() { return answerNotes(MurmoNoteEntityQuery(controller_).suggestedNotes()); }

// MARK: launcher actions

bool IntentService::handleDesktopAction(const QString& action)
{
    IntentOutcome<QString> outcome = MurmoIntentError::appUnavailable;
    bool showValue = false;
    if (action == dictateAction)
        outcome = controller_.toggleRecording();
    else if (action == textNoteAction)
        outcome = createNoteFromClipboardIntent(controller_, std::nullopt);
    else if (action == openNoteAction)
        outcome = openLatestNoteIntent(controller_);
    else if (action == copyLatestAction) {
        outcome = controller_.copyLatestNote();
        showValue = true;
    } else if (action == latestTextAction) {
        outcome = controller_.latestNoteText();
        showValue = true;
    } else
        return false;
    // Not ready yet: the application itself comes forward instead (the setup, while it waits).
    const bool notReady = !outcome.ok()
        && (outcome.error() == MurmoIntentError::appUnavailable || outcome.error() == MurmoIntentError::setupNotFinished);
    if (notReady)
        return false;
    diag::line("🔧", kType, QStringLiteral("Launcher action %1").arg(action));
    // The launcher shows nothing: a failure, a copy and the asked-for text are told in a notice.
    if (!outcome.ok())
        host_->reportFailure(outcome.errorDescription());
    else if (showValue)
        host_->notify(outcome.value());
    return true;
}

}  // namespace murmo
