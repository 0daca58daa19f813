#include "ui/main/SidebarNotes.h"

#include "data/notes/LocalizedTextMatcher.h"
#include "data/notes/NoteTitles.h"
#include "ui/main/NoteFormatting.h"

#include <algorithm>

namespace murmo {

SidebarNotes::SidebarNotes(std::function<const QList<NoteData>&()> notes, std::function<bool()> oldestFirst)
    : notes_(std::move(notes)), oldestFirst_(std::move(oldestFirst))
{
}

void SidebarNotes::invalidate()
{
    sorted_.reset();
    foldedSorted_.clear();
    filteredRows_.reset();
    filteredList_.reset();
}

const QList<NoteData>& SidebarNotes::sorted() const
{
    if (!sorted_) {
        // Creation times are read once per note, not once per comparison: converting a local
        // time is the expensive part of sorting thousands of notes.
        const QList<NoteData>& all = notes_();
        std::vector<std::pair<qint64, qsizetype>> keys;
        keys.reserve(all.size());
        for (qsizetype i = 0; i < all.size(); ++i)
            keys.emplace_back(all[i].createdAt.toMSecsSinceEpoch(), i);
        const bool oldestFirst = oldestFirst_();
        std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
            if (a.first != b.first)
                return oldestFirst ? a.first < b.first : a.first > b.first;
            return noteOrdering(all[a.second], all[b.second], oldestFirst);
        });
        auto sorted = std::make_shared<QList<NoteData>>();
        sorted->reserve(all.size());
        for (const auto& key : keys)
            sorted->append(all[key.second]);
        sorted_ = std::move(sorted);
        foldedSorted_.clear();
    }
    return *sorted_;
}

const std::vector<QString>& SidebarNotes::foldedSortedTexts(const LocalizedTextMatcher& matcher) const
{
    // Each note is folded once and again only when its texts change, so a keystroke is a plain
    // substring search. Title and body are kept apart by a character no query holds.
    const QList<NoteData>& notes = sorted();
    if (foldedSorted_.size() != std::size_t(notes.size())) {
        QHash<QUuid, SearchText> index;
        index.reserve(notes.size());
        foldedSorted_.clear();
        foldedSorted_.reserve(notes.size());
        for (const NoteData& note : notes) {
            SearchText entry = searchIndex_.value(note.id);
            if (entry.folded.isNull() || entry.title != note.title || entry.body != note.body)
                entry = {note.title, note.body, matcher.fold(note.title) + QChar(u'\0') + matcher.fold(note.body)};
            foldedSorted_.push_back(entry.folded);
            index.insert(note.id, std::move(entry));
        }
        // Notes that are gone leave the index with this rebuild.
        searchIndex_ = std::move(index);
    }
    return foldedSorted_;
}

const std::vector<qsizetype>& SidebarNotes::filteredRows(const QString& searchText) const
{
    // Same matches as the store's search (LocalizedTextMatcher on title and body), taken from
    // the sorted list so they need no sorting of their own.
    const QString query = trimmedNoteText(searchText);
    if (filteredRows_ && filteredQuery_ == query)
        return *filteredRows_;
    const qsizetype total = sorted().size();
    std::vector<qsizetype> rows;
    if (query.isEmpty()) {
        rows.resize(std::size_t(total));
        for (qsizetype i = 0; i < total; ++i)
            rows[std::size_t(i)] = i;
    } else {
        const LocalizedTextMatcher matcher(query);
        const std::vector<QString>& folded = foldedSortedTexts(matcher);
        // A query that extends the last one can only narrow its matches (folding is per
        // character), so typing searches the previous result, not every note.
        if (filteredRows_ && !filteredQuery_.isEmpty() && query.contains(filteredQuery_)) {
            for (const qsizetype i : *filteredRows_)
                if (matcher.matchesFolded(folded[std::size_t(i)]))
                    rows.push_back(i);
        } else {
            for (qsizetype i = 0; i < total; ++i)
                if (matcher.matchesFolded(folded[std::size_t(i)]))
                    rows.push_back(i);
        }
    }
    filteredRows_ = std::move(rows);
    filteredQuery_ = query;
    filteredList_.reset();
    return *filteredRows_;
}

const QList<NoteData>& SidebarNotes::filteredNotes(const QString& searchText) const
{
    const std::vector<qsizetype>& rows = filteredRows(searchText);
    if (!filteredList_) {
        QList<NoteData> list;
        list.reserve(qsizetype(rows.size()));
        for (const qsizetype i : rows)
            list.append((*sorted_)[i]);
        filteredList_ = std::move(list);
    }
    return *filteredList_;
}


std::optional<QUuid> SidebarNotes::preferredSelectionID(const QString& searchText) const
{
    const std::vector<qsizetype>& rows = filteredRows(searchText);
    if (!rows.empty())
        return (*sorted_)[rows.front()].id;
    if (sorted().isEmpty())
        return std::nullopt;
    return sorted().first().id;
}

std::shared_ptr<const QList<NoteData>> SidebarNotes::sortedShared() const
{
    sorted();
    return sorted_;
}

}  // namespace murmo
