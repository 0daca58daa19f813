#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace murmo {

// Dictated texts and note edits the notes store refused (a full disk, another program holding the
// store in a write transaction), kept until the store takes them: in memory and in a small recovery file
// beside the store, replaced atomically at each change, so neither a refused save nor a quit
// before the store accepts again loses the text. The file's room on a full disk is held before
// it is needed: a reserve file beside it (its path with "-reserve" appended) that is given up
// when a write of the file finds no room, and held again once nothing waits. Main thread only.
class WaitingTranscriptions {
public:
    struct Entry {
        QString text;
        QString engineRaw;
        std::optional<QString> modelId;
        float confidence = 1.0f;
        // The dictation's note; when it is not there (gone, or never made because the store
        // refused it at the dictation's start) the text becomes a new note under this id.
        std::optional<QUuid> targetNoteId;
        QDateTime dictatedAt;
        // The store records it with the text when it saves the text from here (NotesStore
        // receipts): a text still listed in a file that could not be rewritten after its save is
        // known as saved and not saved again. None in files of earlier versions.
        std::optional<QUuid> id;
        // An edit rather than a dictation: the note's title, and `text` its whole body, as the
        // user left them. Saved, they replace the note's (one under this id is made when there
        // is none). In the file a dictation's fields with "kind" "edit" and "title": code that
        // knows dictations only appends the body to the note, which keeps the words.
        std::optional<QString> editedTitle;

        bool isEdit() const { return editedTitle.has_value(); }
    };

    // The room held for the file: many long dictations, twice over (the new file is written
    // before the old one goes).
    static constexpr qint64 reserveBytes = 256 * 1024;

    // `path`: the recovery file; empty keeps the texts in memory only (a store in memory).
    explicit WaitingTranscriptions(QString path = {});

    // Reads what an earlier run left waiting, and holds the file's room. False when the file is
    // there but unreadable (it is then left as it is, never overwritten).
    bool load();
    // Adds the entry and writes the file; the entry is kept in memory when the file cannot be
    // written even into the room held for it, and the next change writes it again.
    void add(Entry entry);
    // Keeps the latest edit of a note, in the place of its earlier edit. Before the dictations
    // still waiting for that note: they were not shown, so the edit was made without them.
    void putEdit(Entry edit);
    // Forgets the edits of the note (deleted), or of every note.
    void removeEdits(const std::optional<QUuid>& noteId);
    // Forgets the oldest entry (saved meanwhile) and writes the file, or removes it when none
    // is left.
    void removeFirst();

    // Writes the file again when the last write failed; returns the entries still kept in
    // memory only, lost when the process ends.
    QList<Entry> keep();

    const QList<Entry>& entries() const { return entries_; }
    bool isEmpty() const { return entries_.isEmpty(); }
    // Whether the file lists exactly the entries (none: no file), so no text saved meanwhile is
    // listed in it any more.
    bool isFileCurrent() const { return fileCurrent_; }
    const QString& path() const { return path_; }
    QString reservePath() const;

private:
    bool write();
    // Writes the file after a change at `changedAt`, before which the file still matches.
    void writeAfterChangeAt(qsizetype changedAt);
    void holdReserve();

    QString path_;
    QList<Entry> entries_;
    // An unreadable file left by an earlier run is never replaced.
    bool fileUnreadable_ = false;
    // How many of the entries, from the first on, the file holds (when there is a file), after
    // the saved entries it may still begin with.
    qsizetype inFile_ = 0;
    bool fileCurrent_ = true;
};

}  // namespace murmo
