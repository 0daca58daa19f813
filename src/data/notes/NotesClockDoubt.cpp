#include "data/notes/NotesClockDoubt.h"

#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"

#include <QStringList>

#include <algorithm>
#include <limits>

namespace murmo {

namespace {

// Two instants as an ISO 8601 interval, "<start>/<end>", in UTC to the millisecond.
QString spanText(const QDateTime& start, const QDateTime& end)
{
    return start.toUTC().toString(Qt::ISODateWithMs) + QLatin1Char('/') + end.toUTC().toString(Qt::ISODateWithMs);
}

std::optional<std::pair<QDateTime, QDateTime>> parseSpan(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('/'));
    if (parts.size() != 2)
        return std::nullopt;
    const QDateTime start = QDateTime::fromString(parts[0], Qt::ISODateWithMs);
    const QDateTime end = QDateTime::fromString(parts[1], Qt::ISODateWithMs);
    if (!start.isValid() || !end.isValid())
        return std::nullopt;
    return std::pair{start, end};
}

}  // namespace

NotesClockDoubt::NotesClockDoubt(SettingsStore& settings) : settings_(settings) {}

std::optional<NotesClockDoubt::Doubt> NotesClockDoubt::doubt() const
{
    if (!settings_.hasStoredValue(settings_keys::notesClockDoubt))
        return std::nullopt;
    // A value that cannot be read is a doubt whose notes are unknown: every note dated before
    // the cleanup runs is then the one it is about (a damaged value never deletes notes).
    const auto span = parseSpan(settings_.string(settings_keys::notesClockDoubt));
    if (!span)
        return Doubt{QDateTime::fromMSecsSinceEpoch(std::numeric_limits<qint64>::max() / 2, Qt::UTC), QDateTime()};
    return Doubt{span->second, span->first};
}

std::optional<NotesClockDoubt::Span> NotesClockDoubt::misdated() const
{
    return parseSpan(settings_.string(settings_keys::misdatedNotes));
}

void NotesClockDoubt::setMisdated(const std::optional<Span>& span)
{
    if (span)
        settings_.setString(settings_keys::misdatedNotes, spanText(span->first, span->second));
    else if (settings_.hasStoredValue(settings_keys::misdatedNotes))
        settings_.remove(settings_keys::misdatedNotes);
}

NotesClockDoubt::Verdict NotesClockDoubt::judge(const std::vector<QDateTime>& noteDates, const QDateTime& now,
                                               const QDateTime& cutoff)
{
    std::optional<Span> misdatedSpan = misdated();
    const auto isMisdated = [&](const QDateTime& date) {
        return misdatedSpan && date >= misdatedSpan->first && date <= misdatedSpan->second;
    };
    // Gone once no note is dated within it any more.
    if (misdatedSpan && std::none_of(noteDates.begin(), noteDates.end(), isMisdated)) {
        misdatedSpan.reset();
        setMisdated(std::nullopt);
    }

    if (const std::optional<Doubt> standing = doubt()) {
        QDateTime newestBefore;
        QDateTime newestUnder;
        for (const QDateTime& date : noteDates) {
            QDateTime& newest = date < standing->clock ? newestBefore : newestUnder;
            if (!newest.isValid() || date > newest)
                newest = date;
        }
        // The notes the doubt is about are still there, and the clock still makes them too old.
        if (newestBefore.isValid() && (!standing->newestNote.isValid() || standing->newestNote < cutoff))
            return {true, standing->newestNote.isValid() ? standing->newestNote : newestBefore};
        // The clock is seen right again (or nothing it could wrong is left): the notes dated under
        // it stay suspect, since that clock was never shown right.
        if (newestUnder.isValid()) {
            Span span{standing->clock, newestUnder};
            if (misdatedSpan)
                span = {std::min(span.first, misdatedSpan->first), std::max(span.second, misdatedSpan->second)};
            misdatedSpan = span;
            setMisdated(span);
        }
        settings_.remove(settings_keys::notesClockDoubt);
    }

    QDateTime newest;
    for (const QDateTime& date : noteDates) {
        if (!isMisdated(date) && (!newest.isValid() || date > newest))
            newest = date;
    }
    if (newest.isValid() && newest < cutoff) {
        settings_.setString(settings_keys::notesClockDoubt, spanText(newest, now));
        return {true, newest};
    }
    return {};
}

void NotesClockDoubt::dismiss()
{
    if (settings_.hasStoredValue(settings_keys::notesClockDoubt))
        settings_.remove(settings_keys::notesClockDoubt);
}

}  // namespace murmo
