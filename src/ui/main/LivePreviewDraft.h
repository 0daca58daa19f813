#pragma once

#include "ui/main/DraftMerge.h"

#include <QString>

namespace murmo {

// The draft of a note while a dictation's partial text shows at its end: the note's text before
// the dictation, the separator and the dictated text, and what the user typed after it. The
// dictated text is the program's (each partial result replaces it); the rest is the user's.
// Edits keep to the part they are made in: a word typed after the dictation stays after it when
// the dictation grows, and an edit inside the dictated text is carried over to the next partial
// and to the stored text. Nothing of the dictation is ever the user's to save: the controller
// stores it, and finished() puts the user's edits around (and into) what it stored.
class LivePreviewDraft {
public:
    // `shownBase` is the draft when the dictation began, `storedBase` the note's body in the
    // store then; `partial` the first partial text.
    LivePreviewDraft(const QString& shownBase, const QString& storedBase, const QString& partial);

    // What the editor shows.
    QString text() const;

    // A newer partial text.
    void showPartial(const QString& partial);
    // The user's edit of text().
    void edit(const TextChange& change);

    // The user's text without the dictation, for a save that cannot wait for the dictation's
    // end (leaving the note, quitting); `stored` is what the store then holds, which the
    // dictation will be appended to.
    QString textWithoutDictation() const;
    void savedWithoutDictation(const QString& stored);

    // The dictation has ended and the store holds `stored`: the draft with the stored dictation
    // in place of the partial one and every edit of the user kept.
    QString finished(const QString& stored) const;

private:
    // text() as it would read had the user changed nothing since the preview began or since
    // their text was last saved.
    QString unedited() const;

    QString storedBase_;
    QString beforeShown_;
    QString afterShown_;
    QString before_;
    QString separatorShown_;
    QString separator_;
    QString dictationShown_;
    QString dictation_;
    QString after_;
};

}  // namespace murmo
