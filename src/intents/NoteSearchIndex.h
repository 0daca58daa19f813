#pragma once

#include "data/notes/NoteData.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace murmo {

// A desktop search result's text: the start of the body on a line or two (about 160
// characters, cut at a word with an ellipsis), however long the note is.
QString searchResultPreview(const QString& body);

// What the desktop's search providers answer from: the notes of the store as entities, replaced
// whole by the intent controller's indexNotesInSpotlight after every change of the notes, so a
// deleted or purged note is gone from the next answer. Main thread only.
class NoteSearchIndex {
public:
    // One answer as a desktop search shows it: the note's entity (MurmoNoteEntity), its title
    // limited and a short preview of the text (searchResultPreview), never the whole body.
    struct Result {
        QUuid id;
        QString title;
        QString preview;
    };
    struct Match {
        Result result;
        // Every term was found in the title (rather than only in the body).
        bool inTitle = false;
    };

    void replace(const QList<NoteData>& notes);
    void clear();
    bool isEmpty() const { return entries_.isEmpty(); }
    qsizetype size() const { return entries_.size(); }

    // Notes whose title or body contains every term (letter case ignored as in the notes'
    // own search), most recently updated first, at most `limit`. Blank terms are ignored;
    // no term at all matches nothing (a desktop search always has one).
    QList<Match> search(const QStringList& terms, qsizetype limit) const;
    // Narrows an earlier answer: only the ids given, in their order.
    QList<Match> searchWithin(const QStringList& previousIds, const QStringList& terms, qsizetype limit) const;
    std::optional<Result> result(const QString& id) const;

    // The ids as the search providers write them: the UUID without braces.
    static QString idText(const QUuid& id);

private:
    struct Entry {
        Result result;
        // The note's title and body as the store holds them (shared, not copied), for matching.
        QString title;
        QString body;
    };
    QList<Entry> entries_;
    QHash<QString, qsizetype> byId_;
};

}  // namespace murmo
