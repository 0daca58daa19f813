#pragma once

#include "data/notes/NoteData.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace murmo {

// The sidebar's rows: the notes the search finds, in the chosen order, pointing into the sorted
// list of all notes (no note is copied per keystroke). Row texts are made when a row is drawn,
// so a long list costs nothing for the rows out of view.
//
// A change of the notes (a save, a dictation, a note made or deleted elsewhere) updates the
// rows in place: changed rows are redrawn, new and gone rows are inserted and removed, so the
// list keeps where the user scrolled it. A new search or order starts the list afresh.
class NoteListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { NoteIdRole = Qt::UserRole + 1, TitleRole, TimestampRole, PreviewRole, IsSelectedRole };
    using NoteList = std::shared_ptr<const QList<NoteData>>;

    NoteListModel(std::function<QDateTime()> now, QLocale locale, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    enum class Update { inPlace, reset };

    int count() const { return int(rows_.size()); }
    const NoteData& noteAt(int row) const { return *rows_[std::size_t(row)]; }
    // Shows the notes at `rows` of `notes`, in that order.
    void setRows(NoteList notes, const std::vector<qsizetype>& rows, Update update);
    // The highlighted row: the selected note while the notes page shows.
    void setHighlighted(const std::optional<QUuid>& id);
    // The row of a note, or -1.
    int rowOf(const QUuid& id) const;
    Q_INVOKABLE int rowOf(const QString& noteId) const { return rowOf(QUuid::fromString(noteId)); }

signals:
    void countChanged();

private:
    void resetRows(NoteList notes, const std::vector<qsizetype>& rows);
    // False when the change is not a matter of rows coming and going (the order changed).
    bool updateRowsInPlace(const NoteList& notes, const std::vector<qsizetype>& rows);

    std::function<QDateTime()> now_;
    QLocale locale_;
    NoteList notes_ = std::make_shared<const QList<NoteData>>();
    // Into notes_; while an in-place update runs, kept rows still point into the list before.
    std::vector<const NoteData*> rows_;
    std::optional<QUuid> highlighted_;
};

}  // namespace murmo
