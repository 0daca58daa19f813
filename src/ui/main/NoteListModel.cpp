#include "ui/main/NoteListModel.h"

#include "ui/main/NoteFormatting.h"

namespace murmo {

NoteListModel::NoteListModel(std::function<QDateTime()> now, QLocale locale, QObject* parent)
    : QAbstractListModel(parent), now_(std::move(now)), locale_(std::move(locale))
{
}

int NoteListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant NoteListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const NoteData& note = rows_[index.row()];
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

void NoteListModel::setNotes(QList<NoteData> notes)
{
    const bool countChanges = notes.size() != rows_.size();
    beginResetModel();
    rows_ = std::move(notes);
    rowById_.clear();
    rowById_.reserve(rows_.size());
    for (int i = 0; i < rows_.size(); ++i)
        rowById_.insert(rows_[i].id, i);
    endResetModel();
    if (countChanges)
        emit countChanged();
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
        const auto found = rowById_.constFind(*changed);
        if (found == rowById_.constEnd())
            continue;
        const QModelIndex at = index(*found);
        emit dataChanged(at, at, {IsSelectedRole});
    }
}

int NoteListModel::rowOf(const QString& noteId) const
{
    return rowById_.value(QUuid::fromString(noteId), -1);
}

}  // namespace murmo
