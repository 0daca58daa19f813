#include "ui/main/NoteListModel.h"

#include "ui/main/NoteFormatting.h"

#include <QHash>

namespace murmo {

NoteListModel::NoteListModel(std::function<QDateTime()> now, QLocale locale, QObject* parent)
    : QAbstractListModel(parent), now_(std::move(now)), locale_(std::move(locale))
{
}

int NoteListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant NoteListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const NoteData& note = noteAt(index.row());
    switch (role) {
    case NoteIdRole:
        return note.id.toString(QUuid::WithoutBraces);
    case TitleRole:
        return note.title;
    case TimestampRole:
        return relativeTimestamp(note.createdAt, now_(), locale_);
    case PreviewRole:
        return notePreviewText(note.body);
    case IsSelectedRole:
        return highlighted_ && *highlighted_ == note.id;
    default:
        return {};
    }
}

QHash<int, QByteArray> NoteListModel::roleNames() const
{
    return {{NoteIdRole, "noteId"},
            {TitleRole, "title"},
            {TimestampRole, "timestamp"},
            {PreviewRole, "preview"},
            {IsSelectedRole, "isSelected"}};
}

void NoteListModel::setRows(NoteList notes, const std::vector<qsizetype>& rows, Update update)
{
    const int before = count();
    if (update == Update::reset || !updateRowsInPlace(notes, rows))
        resetRows(std::move(notes), rows);
    else
        notes_ = std::move(notes);
    if (count() != before)
        emit countChanged();
}

void NoteListModel::resetRows(NoteList notes, const std::vector<qsizetype>& rows)
{
    beginResetModel();
    notes_ = std::move(notes);
    rows_.clear();
    rows_.reserve(rows.size());
    for (const qsizetype i : rows)
        rows_.push_back(&(*notes_)[i]);
    endResetModel();
}

namespace {

// What a row draws changed.
bool rowChanged(const NoteData& before, const NoteData& now)
{
    return before.title != now.title || before.createdAt != now.createdAt || before.body != now.body;
}

}  // namespace

bool NoteListModel::updateRowsInPlace(const NoteList& notes, const std::vector<qsizetype>& rows)
{
    QHash<QUuid, qsizetype> wanted;
    wanted.reserve(qsizetype(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i)
        wanted.insert((*notes)[rows[i]].id, qsizetype(i));
    // The rows that stay must keep their order.
    qsizetype last = -1;
    for (const NoteData* row : rows_) {
        const auto at = wanted.constFind(row->id);
        if (at == wanted.constEnd())
            continue;
        if (*at <= last)
            return false;
        last = *at;
    }
    // Rows that are gone, a run at a time, from the end.
    for (int row = count() - 1; row >= 0;) {
        if (wanted.contains(rows_[std::size_t(row)]->id)) {
            --row;
            continue;
        }
        int first = row;
        while (first > 0 && !wanted.contains(rows_[std::size_t(first - 1)]->id))
            --first;
        beginRemoveRows({}, first, row);
        rows_.erase(rows_.begin() + first, rows_.begin() + row + 1);
        endRemoveRows();
        row = first - 1;
    }
    // The rows left are the new rows in order, with runs of new ones between them.
    const auto isKept = [&](std::size_t newRow, int at) {
        return at < count() && rows_[std::size_t(at)]->id == (*notes)[rows[newRow]].id;
    };
    int at = 0;
    for (std::size_t i = 0; i < rows.size();) {
        if (isKept(i, at)) {
            const NoteData* before = rows_[std::size_t(at)];
            const NoteData& now = (*notes)[rows[i]];
            rows_[std::size_t(at)] = &now;
            if (rowChanged(*before, now))
                emit dataChanged(index(at), index(at), {TitleRole, TimestampRole, PreviewRole});
            ++i;
            ++at;
            continue;
        }
        std::size_t end = i;
        while (end < rows.size() && !isKept(end, at))
            ++end;
        const int added = int(end - i);
        beginInsertRows({}, at, at + added - 1);
        std::vector<const NoteData*> inserted;
        inserted.reserve(std::size_t(added));
        for (std::size_t k = i; k < end; ++k)
            inserted.push_back(&(*notes)[rows[k]]);
        rows_.insert(rows_.begin() + at, inserted.begin(), inserted.end());
        endInsertRows();
        at += added;
        i = end;
    }
    return true;
}

int NoteListModel::rowOf(const QUuid& id) const
{
    for (std::size_t row = 0; row < rows_.size(); ++row)
        if (rows_[row]->id == id)
            return int(row);
    return -1;
}

void NoteListModel::setHighlighted(const std::optional<QUuid>& id)
{
    if (highlighted_ == id)
        return;
    const std::optional<QUuid> previous = highlighted_;
    highlighted_ = id;
    for (const auto& changed : {previous, id}) {
        if (!changed)
            continue;
        const int row = rowOf(*changed);
        if (row < 0)
            continue;
        const QModelIndex at = index(row);
        emit dataChanged(at, at, {IsSelectedRole});
    }
}

}  // namespace murmo
