#pragma once

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace murmo {

class MurmoIntentController;
class NoteSearchIndex;

// What the two desktop search providers share: the index of the notes (brought up to date
// before every answer) and the intent controller for opening and copying a result.
struct SearchProviderContext {
    std::function<const NoteSearchIndex&()> index;
    const MurmoIntentController* controller = nullptr;
};

// GNOME Shell's search provider (org.gnome.Shell.SearchProvider2): the notes whose title or
// body holds every term, most recently updated first; activating one opens it in Murmo.
class GnomeSearchProvider : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Shell.SearchProvider2")
public:
    // GNOME shows a handful; more only costs the shell time.
    static constexpr qsizetype resultLimit = 50;

    explicit GnomeSearchProvider(SearchProviderContext context, QObject* parent = nullptr);

public slots:
    QStringList GetInitialResultSet(const QStringList& terms);
    QStringList GetSubsearchResultSet(const QStringList& previousResults, const QStringList& terms);
    QList<QVariantMap> GetResultMetas(const QStringList& identifiers);
    void ActivateResult(const QString& identifier, const QStringList& terms, uint timestamp);
    void LaunchSearch(const QStringList& terms, uint timestamp);

private:
    SearchProviderContext context_;
};

// One KRunner result (a(sssida{sv})).
struct KRunnerMatch {
    QString id;
    QString text;
    QString iconName;
    int categoryRelevance = 0;
    double relevance = 0;
    QVariantMap properties;
};

// One KRunner action on a result (a(sss)).
struct KRunnerAction {
    QString id;
    QString text;
    QString iconName;
};

QDBusArgument& operator<<(QDBusArgument& argument, const KRunnerMatch& match);
const QDBusArgument& operator>>(const QDBusArgument& argument, KRunnerMatch& match);
QDBusArgument& operator<<(QDBusArgument& argument, const KRunnerAction& action);
const QDBusArgument& operator>>(const QDBusArgument& argument, KRunnerAction& action);

// Plasma's KRunner runner (org.kde.krunner1): the same matches; running one opens the note, its
// "copy" action puts the note's text on the clipboard.
class KRunnerProvider : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.krunner1")
public:
    static constexpr qsizetype resultLimit = 20;
    static constexpr int titleMatchRelevance = 70;  // a helper match: every word in the title
    static constexpr int bodyMatchRelevance = 20;   // a possible match: found in the text
    static inline const QString copyActionId = QStringLiteral("copy");

    explicit KRunnerProvider(SearchProviderContext context, QObject* parent = nullptr);

    static void registerTypes();

public slots:
    QList<murmo::KRunnerAction> Actions();
    QList<murmo::KRunnerMatch> Match(const QString& query);
    void Run(const QString& matchId, const QString& actionId);
    QVariantMap Config();
    void Teardown();

private:
    SearchProviderContext context_;
};

}  // namespace murmo

Q_DECLARE_METATYPE(murmo::KRunnerMatch)
Q_DECLARE_METATYPE(murmo::KRunnerAction)
