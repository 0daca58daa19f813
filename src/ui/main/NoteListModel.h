#pragma once

#include "data/NoteData.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QUuid>

#include <functional>
#include <optional>

namespace murmo {

// The sidebar's rows: the notes the search finds, in the chosen order. Row texts are made when
// a row is drawn, so a long list costs nothing for the rows out of view.
class NoteListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { NoteIdRole = Qt::UserRole + 1, TitleRole, TimestampRole, PreviewRole, IsSelectedRole };

    NoteListModel(std::function<QDateTime()> now, QLocale locale, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(rows_.size()); }
    const QList<NoteData>& notes() const { return rows_; }
    void setNotes(QList<NoteData> notes);
    // The highlighted row: the selected note while the notes page shows.
    void setHighlighted(const std::optional<QUuid>& id);
    // The row of a note, or -1.
    Q_INVOKABLE int rowOf(const QString& noteId) const;

signals:
    void countChanged();

private:
    std::function<QDateTime()> now_;
    QLocale locale_;
    QList<NoteData> rows_;
    QHash<QUuid, int> rowById_;
    std::optional<QUuid> highlighted_;
};

}  // namespace murmo
