#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QVariant>

#include <vector>

namespace murmo {

// The rows of an open drop-down menu as the list view draws them. A new state is applied as a
// difference: when the same values are listed in the same order only the rows whose look
// changed are announced, so hovering repaints one row and never rebuilds the list (which would
// lose its scroll position and put another row under the pointer).
class MurmoDropdownRows : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { valueRole = Qt::UserRole + 1, titleRole, selectedRole, highlightedRole };

    struct Row {
        QVariant value;
        QString title;
        bool selected = false;
        bool highlighted = false;
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void apply(std::vector<Row> rows);
    const std::vector<Row>& rows() const { return rows_; }

private:
    std::vector<Row> rows_;
};

}  // namespace murmo
