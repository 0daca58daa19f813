#include "data/notes/WaitingTranscriptions.h"

#include "core/AtomicFile.h"
#include "core/Diagnostics.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace murmo {

namespace {

constexpr int kFormatVersion = 1;

QJsonObject toJson(const WaitingTranscriptions::Entry& entry)
{
    QJsonObject object{{QStringLiteral("text"), entry.text},
                       {QStringLiteral("engine"), entry.engineRaw},
                       {QStringLiteral("confidence"), double(entry.confidence)},
                       {QStringLiteral("dictatedAt"), entry.dictatedAt.toUTC().toString(Qt::ISODateWithMs)}};
    if (entry.modelId)
        object.insert(QStringLiteral("modelId"), *entry.modelId);
    if (entry.targetNoteId)
        object.insert(QStringLiteral("noteId"), entry.targetNoteId->toString(QUuid::WithoutBraces));
    if (entry.id)
        object.insert(QStringLiteral("id"), entry.id->toString(QUuid::WithoutBraces));
    if (entry.editedTitle) {
        object.insert(QStringLiteral("kind"), QStringLiteral("edit"));
        object.insert(QStringLiteral("title"), *entry.editedTitle);
    }
    return object;
}

std::optional<WaitingTranscriptions::Entry> fromJson(const QJsonObject& object)
{
    WaitingTranscriptions::Entry entry;
    entry.text = object.value(QStringLiteral("text")).toString();
    if (object.value(QStringLiteral("kind")).toString() == QStringLiteral("edit"))
        entry.editedTitle = object.value(QStringLiteral("title")).toString();
    // An edit may empty a note; an empty dictation adds nothing.
    if (entry.text.isEmpty() && !entry.isEdit())
        return std::nullopt;
    entry.engineRaw = object.value(QStringLiteral("engine")).toString();
    entry.confidence = float(object.value(QStringLiteral("confidence")).toDouble(1.0));
    entry.dictatedAt = QDateTime::fromString(object.value(QStringLiteral("dictatedAt")).toString(), Qt::ISODateWithMs);
    if (object.value(QStringLiteral("modelId")).isString())
        entry.modelId = object.value(QStringLiteral("modelId")).toString();
    const QUuid note(object.value(QStringLiteral("noteId")).toString());
    if (!note.isNull())
        entry.targetNoteId = note;
    const QUuid id(object.value(QStringLiteral("id")).toString());
    if (!id.isNull())
        entry.id = id;
    return entry;
}

}  // namespace

WaitingTranscriptions::WaitingTranscriptions(QString path) : path_(std::move(path)) {}

QString WaitingTranscriptions::reservePath() const
{
    return path_.isEmpty() ? QString() : path_ + QStringLiteral("-reserve");
}

bool WaitingTranscriptions::load()
{
    if (path_.isEmpty())
        return true;
    holdReserve();
    if (!QFile::exists(path_))
        return true;
    QFile file(path_);
    QJsonParseError parseError{};
    const QJsonDocument document = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll(), &parseError)
                                                                   : QJsonDocument();
    if (!document.isObject()) {
        fileUnreadable_ = true;
        fileCurrent_ = false;
        diag::plainWarning(QStringLiteral("The dictations waiting to be saved in %1 could not be read; the file is left "
                                          "as it is")
                               .arg(path_));
        return false;
    }
    for (const QJsonValue& value : document.object().value(QStringLiteral("dictations")).toArray())
        if (auto entry = fromJson(value.toObject()))
            entries_.append(std::move(*entry));
    inFile_ = entries_.size();
    return true;
}

void WaitingTranscriptions::add(Entry entry)
{
    entries_.append(std::move(entry));
    write();
}

void WaitingTranscriptions::putEdit(Entry edit)
{
    const auto concernsNote = [&](const Entry& entry) { return entry.targetNoteId == edit.targetNoteId; };
    const qsizetype at = std::find_if(entries_.cbegin(), entries_.cend(), concernsNote) - entries_.cbegin();
    if (at < entries_.size() && entries_[at].isEdit())
        entries_[at] = std::move(edit);
    else
        entries_.insert(at, std::move(edit));
    writeAfterChangeAt(at);
}

void WaitingTranscriptions::removeEdits(const std::optional<QUuid>& noteId)
{
    const auto dropped = [&](const Entry& entry) {
        return entry.isEdit() && (!noteId || entry.targetNoteId == noteId);
    };
    const qsizetype at = std::find_if(entries_.cbegin(), entries_.cend(), dropped) - entries_.cbegin();
    if (at == entries_.size())
        return;
    entries_.removeIf(dropped);
    writeAfterChangeAt(at);
}

void WaitingTranscriptions::writeAfterChangeAt(qsizetype changedAt)
{
    // Unwritten, the file still lists what came before the change, and only that for sure.
    if (!write())
        inFile_ = std::min(inFile_, changedAt);
}

void WaitingTranscriptions::removeFirst()
{
    if (entries_.isEmpty())
        return;
    entries_.removeFirst();
    // Unwritten, the file still begins with the entry just saved.
    if (!write())
        inFile_ = std::max<qsizetype>(0, inFile_ - 1);
}

QList<WaitingTranscriptions::Entry> WaitingTranscriptions::keep()
{
    if (path_.isEmpty() || fileCurrent_)
        return {};
    // Beside an unreadable file left by an earlier run, nothing is written.
    if (fileUnreadable_)
        return entries_;
    if (write())
        return {};
    return entries_.mid(inFile_);
}

// True when the file holds every entry now.
bool WaitingTranscriptions::write()
{
    if (path_.isEmpty() || fileUnreadable_)
        return false;
    if (entries_.isEmpty()) {
        // A file left behind would be read again at the next start.
        if (QFile::exists(path_) && !QFile::remove(path_)) {
            diag::plainWarning(QStringLiteral("%1 could not be removed; the dictations it lists were saved already")
                                   .arg(path_));
            fileCurrent_ = false;
            return false;
        }
        inFile_ = 0;
        fileCurrent_ = true;
        holdReserve();
        return true;
    }
    QJsonArray dictations;
    for (const Entry& entry : entries_)
        dictations.append(toJson(entry));
    const QJsonObject document{{QStringLiteral("version"), kFormatVersion}, {QStringLiteral("dictations"), dictations}};
    const QByteArray bytes = QJsonDocument(document).toJson(QJsonDocument::Compact);
    QString error;
    // Owner only, as the notes store itself: these are the user's words.
    const atomic_file::Options options{0600, true};
    bool written = atomic_file::write(path_, bytes, &error, options);
    // No room (the disk is full): the room held for this is given up, and the file written there.
    if (!written && QFile::exists(reservePath()) && QFile::remove(reservePath()))
        written = atomic_file::write(path_, bytes, &error, options);
    if (!written) {
        diag::plainWarning(QStringLiteral("Dictations waiting to be saved are kept in memory only; %1 could not be written: %2")
                               .arg(path_, error));
        fileCurrent_ = false;
        return false;
    }
    inFile_ = entries_.size();
    fileCurrent_ = true;
    return true;
}

// Allocated, not only sized: a sparse file would give back nothing when removed.
void WaitingTranscriptions::holdReserve()
{
    const QString reserve = reservePath();
    if (reserve.isEmpty() || QFile::exists(reserve))
        return;
    const QByteArray name = QFile::encodeName(reserve);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    const bool held = ::posix_fallocate(fd, 0, reserveBytes) == 0;
    ::close(fd);
    // Part of the room is no room to count on; the next chance tries again.
    if (!held)
        ::unlink(name.constData());
}

}  // namespace murmo
