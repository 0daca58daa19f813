#include "ui/main/NoteFormatting.h"

#include "data/notes/NoteTitles.h"
#include "ui/main/MainWindowTexts.h"

namespace murmo {

bool isOldestFirst(const QString& sortOrderRaw) { return sortOrderRaw == QLatin1String("oldestFirst"); }

bool noteOrdering(const NoteData& a, const NoteData& b, bool oldestFirst)
{
    const qint64 ta = a.createdAt.toMSecsSinceEpoch();
    const qint64 tb = b.createdAt.toMSecsSinceEpoch();
    if (ta == tb)
        return a.id.toString(QUuid::WithoutBraces).toUpper() < b.id.toString(QUuid::WithoutBraces).toUpper();
    return oldestFirst ? ta < tb : ta > tb;
}

QString noteCountLabel(qint64 count)
{
    return count == 1 ? mainwindowtexts::oneNote() : mainwindowtexts::notes(count);
}

QString notePreviewText(const QString& body)
{
    // A row shows two lines at most: the start of a long body is all it needs.
    const QString line = bodyPreviewStart(body, kNotePreviewLength);
    return line.isEmpty() ? mainwindowtexts::noContent() : line;
}

QString relativeTimestamp(const QDateTime& date, const QDateTime& now, const QLocale& locale)
{
    const QDateTime local = date.toLocalTime();
    const QDate day = local.date();
    const QDate today = now.toLocalTime().date();
    static const QString timePattern = QStringLiteral("h:mm AP");
    if (day == today)
        return mainwindowtexts::todayAt(locale.toString(local.time(), timePattern));
    if (day == today.addDays(-1))
        return mainwindowtexts::yesterdayAt(locale.toString(local.time(), timePattern));
    return locale.toString(local, QStringLiteral("MMM d, yyyy 'at' h:mm AP"));
}

QString joinDictationText(const QString& base, const QString& addition)
{
    const QString b = trimmedNoteText(base);
    const QString a = trimmedNoteText(addition);
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    return b + QLatin1Char(' ') + a;
}

}  // namespace murmo
