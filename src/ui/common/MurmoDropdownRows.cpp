#include "ui/common/MurmoDropdownRows.h"

#include <algorithm>

namespace murmo {

int MurmoDropdownRows::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant MurmoDropdownRows::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case valueRole:
        return row.value;
    case titleRole:
    case Qt::DisplayRole:
        return row.title;
    case selectedRole:
        return row.selected;
    case highlightedRole:
        return row.highlighted;
    default:
        return {};
    }
}

QHash<int, QByteArray> MurmoDropdownRows::roleNames() const
{
    return {{valueRole, "value"}, {titleRole, "title"}, {selectedRole, "selected"}, {highlightedRole, "highlighted"}};
}

void MurmoDropdownRows::apply(std::vector<Row> rows)
{
    const bool sameList = std::equal(rows.begin(), rows.end(), rows_.begin(), rows_.end(),
                                     [](const Row& a, const Row& b) { return a.value == b.value && a.title == b.title; });
    if (!sameList) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
        return;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        QList<int> roles;
        if (rows[i].selected != rows_[i].selected)
            roles << selectedRole;
        if (rows[i].highlighted != rows_[i].highlighted)
            roles << highlightedRole;
        if (roles.isEmpty())
            continue;
        rows_[i] = rows[i];
        const QModelIndex changed = index(static_cast<int>(i));
        emit dataChanged(changed, changed, roles);
    }
}

}  // namespace murmo
