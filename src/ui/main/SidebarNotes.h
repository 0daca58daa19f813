#pragma once

#include "data/notes/NoteData.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace murmo {

class LocalizedTextMatcher;

// The notes in the sidebar's order (by creation, newest or oldest first), and the ones a search
// finds, kept between keystrokes: the order is worked out once per change of the notes, each
// note's text is folded once, and a query that extends the last one searches only its matches.
// The matches are those of the store's search (LocalizedTextMatcher on title and body).
class SidebarNotes {
public:
    SidebarNotes(std::function<const QList<NoteData>&()> notes, std::function<bool()> oldestFirst);

    // The notes or the order changed.
    void invalidate();

    const QList<NoteData>& sorted() const;
    std::shared_ptr<const QList<NoteData>> sortedShared() const;
    // The matches of a search text as positions in sorted(); all of them for a blank text.
    const std::vector<qsizetype>& filteredRows(const QString& searchText) const;
    const QList<NoteData>& filteredNotes(const QString& searchText) const;
    // The first match, else the first note, else none.
    std::optional<QUuid> preferredSelectionID(const QString& searchText) const;

private:
    struct SearchText {
        QString title;
        QString body;
        QString folded;
    };
    const std::vector<QString>& foldedSortedTexts(const LocalizedTextMatcher& matcher) const;

    std::function<const QList<NoteData>&()> notes_;
    std::function<bool()> oldestFirst_;
    mutable std::shared_ptr<const QList<NoteData>> sorted_;
    mutable std::vector<QString> foldedSorted_;
    mutable QHash<QUuid, SearchText> searchIndex_;
    mutable std::optional<std::vector<qsizetype>> filteredRows_;
    mutable QString filteredQuery_;
    mutable std::optional<QList<NoteData>> filteredList_;
};

}  // namespace murmo
