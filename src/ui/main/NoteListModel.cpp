#include "ui/main/NoteListModel.h"

#include "ui/main/NoteFormatting.h"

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

void NoteListModel::setRows(NoteList notes, std::vector<qsizetype> rows)
{
    const bool countChanges = rows.size() != rows_.size();
    beginResetModel();
    notes_ = std::move(notes);
    rows_ = std::move(rows);
    endResetModel();
    if (countChanges)
        emit countChanged();
}

int NoteListModel::rowOf(const QUuid& id) const
{
    for (std::size_t row = 0; row < rows_.size(); ++row)
        if ((*notes_)[rows_[row]].id == id)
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
