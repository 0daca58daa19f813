#include "intents/NoteSearchIndex.h"

#include "data/notes/LocalizedTextMatcher.h"
#include "data/notes/NoteTitles.h"
#include "intents/MurmoNoteEntity.h"

#include <algorithm>
#include <vector>

namespace murmo {
namespace {

std::vector<LocalizedTextMatcher> matchersFor(const QStringList& terms)
{
    std::vector<LocalizedTextMatcher> matchers;
    for (const QString& term : terms) {
        const QString trimmed = trimmedNoteText(term);
        if (!trimmed.isEmpty())
            matchers.emplace_back(trimmed);
    }
    return matchers;
}

// None when a term is missing from both texts; otherwise whether every term is in the title.
std::optional<bool> matchTerms(const std::vector<LocalizedTextMatcher>& matchers, const QString& title,
                               const QString& body)
{
    bool allInTitle = true;
    for (const LocalizedTextMatcher& matcher : matchers) {
        const bool inTitle = matcher.matches(title);
        if (!inTitle && !matcher.matches(body))
            return std::nullopt;
        allInTitle = allInTitle && inTitle;
    }
    return allInTitle;
}

}  // namespace

QString searchResultPreview(const QString& body)
{
    constexpr qsizetype limit = 160;
    // One character more than is shown tells whether the last word shown is whole.
    bool cut = false;
    const QString start = bodyPreviewStart(body, limit + 1, &cut);
    if (!cut)
        return start;
    qsizetype end = std::min(start.size(), limit);
    if (end < start.size() && !isNoteWhitespace(start[end])) {
        // A word runs on past the limit: end before it, unless that leaves too little.
        const qsizetype space = start.lastIndexOf(QLatin1Char(' '), end - 1);
        if (space > limit / 2)
            end = space;
    }
    if (end > 0 && start[end - 1].isHighSurrogate())
        --end;
    return trimmedNoteText(start.left(end)) + QChar(0x2026);
}

QString NoteSearchIndex::idText(const QUuid& id) { return id.toString(QUuid::WithoutBraces); }

void NoteSearchIndex::replace(const QList<NoteData>& notes)
{
    entries_.clear();
    byId_.clear();
    entries_.reserve(notes.size());
    byId_.reserve(notes.size());
    for (const NoteData& note : notes) {
        const QString id = idText(note.id);
        // A note listed twice is answered once (the first, most recent, copy).
        if (byId_.contains(id))
            continue;
        byId_.insert(id, entries_.size());
        const MurmoNoteEntity entity = makeNoteEntity(note);
        entries_.append(Entry{Result{entity.id, entity.title, entity.bodyPreview}, note.title, note.body});
    }
}

void NoteSearchIndex::clear()
{
    entries_.clear();
    byId_.clear();
}

QList<NoteSearchIndex::Match> NoteSearchIndex::search(const QStringList& terms, qsizetype limit) const
{
    const std::vector<LocalizedTextMatcher> matchers = matchersFor(terms);
    QList<Match> found;
    if (matchers.empty())
        return found;
    for (const Entry& entry : entries_) {
        if (found.size() >= limit)
            break;
        if (const std::optional<bool> inTitle = matchTerms(matchers, entry.title, entry.body))
            found.append(Match{entry.result, *inTitle});
    }
    return found;
}

QList<NoteSearchIndex::Match> NoteSearchIndex::searchWithin(const QStringList& previousIds, const QStringList& terms,
                                                            qsizetype limit) const
{
    const std::vector<LocalizedTextMatcher> matchers = matchersFor(terms);
    QList<Match> found;
    if (matchers.empty())
        return found;
    for (const QString& id : previousIds) {
        if (found.size() >= limit)
            break;
        const auto at = byId_.constFind(id);
        if (at == byId_.constEnd())
            continue;
        const Entry& entry = entries_.at(*at);
        if (const std::optional<bool> inTitle = matchTerms(matchers, entry.title, entry.body))
            found.append(Match{entry.result, *inTitle});
    }
    return found;
}

std::optional<NoteSearchIndex::Result> NoteSearchIndex::result(const QString& id) const
{
    const auto at = byId_.constFind(id);
    if (at == byId_.constEnd())
        return std::nullopt;
    return entries_.at(*at).result;
}

}  // namespace murmo
