#include "intents/DesktopSearchProviders.h"

#include "intents/BusAnswerSize.h"
#include "intents/IntentTexts.h"
#include "intents/MurmoIntentController.h"
#include "intents/NoteSearchIndex.h"

#include <QDBusMetaType>
#include <QUuid>

namespace murmo {
namespace {

const QString noteIconName = QStringLiteral("text-x-generic");

QStringList idsOf(const QList<NoteSearchIndex::Match>& matches)
{
    QStringList ids;
    ids.reserve(matches.size());
    for (const NoteSearchIndex::Match& match : matches)
        ids.append(NoteSearchIndex::idText(match.result.id));
    return ids;
}

}  // namespace

// MARK: GNOME Shell

GnomeSearchProvider::GnomeSearchProvider(SearchProviderContext context, QObject* parent)
    : QObject(parent), context_(std::move(context))
{
}

QStringList GnomeSearchProvider::GetInitialResultSet(const QStringList& terms)
{
    return idsOf(context_.index().search(terms, resultLimit));
}

QStringList GnomeSearchProvider::GetSubsearchResultSet(const QStringList& previousResults, const QStringList& terms)
{
    return idsOf(context_.index().searchWithin(previousResults, terms, resultLimit));
}

QList<QVariantMap> GnomeSearchProvider::GetResultMetas(const QStringList& identifiers)
{
    const NoteSearchIndex& index = context_.index();
    QList<QVariantMap> metas;
    // The shell asks for the few results it shows; a caller asking for every note gets those that
    // fit in one message of the bus rather than an answer that would cost the connection.
    qsizetype bytes = busSize(metas);
    for (const QString& id : identifiers) {
        // A note deleted since the search is left out rather than shown with stale text.
        const std::optional<NoteSearchIndex::Result> result = index.result(id);
        if (!result)
            continue;
        QVariantMap meta{{QStringLiteral("id"), id},
                         {QStringLiteral("name"), result->title},
                         {QStringLiteral("description"), result->preview},
                         {QStringLiteral("gicon"), noteIconName}};
        bytes += busSize(meta);
        if (bytes > largestBusAnswer)
            break;
        metas.append(meta);
    }
    return metas;
}

void GnomeSearchProvider::ActivateResult(const QString& identifier, const QStringList&, uint)
{
    context_.controller->openNoteWithId(QUuid::fromString(identifier));
}

void GnomeSearchProvider::LaunchSearch(const QStringList&, uint)
{
    context_.controller->openDestination(MurmoDestination::notes);
}

// MARK: KRunner

QDBusArgument& operator<<(QDBusArgument& argument, const KRunnerMatch& match)
{
    argument.beginStructure();
    argument << match.id << match.text << match.iconName << match.categoryRelevance << match.relevance
             << match.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, KRunnerMatch& match)
{
    argument.beginStructure();
    argument >> match.id >> match.text >> match.iconName >> match.categoryRelevance >> match.relevance
        >> match.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const KRunnerAction& action)
{
    argument.beginStructure();
    argument << action.id << action.text << action.iconName;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, KRunnerAction& action)
{
    argument.beginStructure();
    argument >> action.id >> action.text >> action.iconName;
    argument.endStructure();
    return argument;
}

void KRunnerProvider::registerTypes()
{
    qDBusRegisterMetaType<KRunnerMatch>();
    qDBusRegisterMetaType<QList<KRunnerMatch>>();
    qDBusRegisterMetaType<KRunnerAction>();
    qDBusRegisterMetaType<QList<KRunnerAction>>();
}

KRunnerProvider::KRunnerProvider(SearchProviderContext context, QObject* parent)
    : QObject(parent), context_(std::move(context))
{
    registerTypes();
}

QList<KRunnerAction> KRunnerProvider::Actions()
{
    return {KRunnerAction{copyActionId, intent_texts::copyNoteAction(), QStringLiteral("edit-copy")}};
}

QList<KRunnerMatch> KRunnerProvider::Match(const QString& query)
{
    // KRunner hands over the whole line: its words are the terms, as in GNOME's search.
    const QStringList terms = query.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QList<KRunnerMatch> matches;
    for (const NoteSearchIndex::Match& match : context_.index().search(terms, resultLimit)) {
        KRunnerMatch result;
        result.id = NoteSearchIndex::idText(match.result.id);
        result.text = match.result.title;
        result.iconName = noteIconName;
        result.categoryRelevance = match.inTitle ? titleMatchRelevance : bodyMatchRelevance;
        result.relevance = match.inTitle ? 0.8 : 0.5;
        result.properties.insert(QStringLiteral("subtext"), match.result.preview);
        result.properties.insert(QStringLiteral("actions"), QStringList{copyActionId});
        matches.append(result);
    }
    return matches;
}

void KRunnerProvider::Run(const QString& matchId, const QString& actionId)
{
    const QUuid id = QUuid::fromString(matchId);
    if (actionId == copyActionId)
        context_.controller->copyNoteWithId(id);
    else
        context_.controller->openNoteWithId(id);
}

QVariantMap KRunnerProvider::Config() { return {}; }

void KRunnerProvider::Teardown() {}

}  // namespace murmo
