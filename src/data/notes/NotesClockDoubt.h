#pragma once

#include <QDateTime>

#include <optional>
#include <utility>
#include <vector>

namespace murmo {

class SettingsStore;

// Whether the clock can be believed when it makes notes old enough to delete. A cleanup that
// would delete every note, the newest too, says more of the clock (set ahead, a dead battery)
// than of the user, so it deletes nothing and the clock is doubted from then on, across starts:
// notes saved under that clock are dated by it and vouch for nothing. The doubt ends when the
// clock no longer makes the newest note from before it too old (seen right again), when no note
// from before it is left, or when the user confirms a deletion by this clock. Notes dated under
// a clock that turned out wrong keep vouching for nothing while they exist, so a clock that goes
// wrong again cannot lean on them.
//
// Kept in the settings; main thread only.
class NotesClockDoubt {
public:
    struct Doubt {
        // What the doubted clock read when the doubt began.
        QDateTime clock;
        // The newest note's last change then: what that clock contradicted.
        QDateTime newestNote;
    };
    struct Verdict {
        bool doubted = false;
        // While doubted: the newest note the doubt is about.
        QDateTime newestNote;
    };

    explicit NotesClockDoubt(SettingsStore& settings);

    // The doubt standing now, if any.
    std::optional<Doubt> doubt() const;
    // The automatic cleanup's question: may notes last changed before `cutoff` be deleted, with
    // the clock at `now` and the notes last changed at `noteDates`? Starts, keeps or ends the
    // doubt accordingly.
    Verdict judge(const std::vector<QDateTime>& noteDates, const QDateTime& now, const QDateTime& cutoff);
    // The user confirmed a deletion by this clock: it is believed.
    void dismiss();

private:
    using Span = std::pair<QDateTime, QDateTime>;
    std::optional<Span> misdated() const;
    void setMisdated(const std::optional<Span>& span);

    SettingsStore& settings_;
};

}  // namespace murmo
