#include "data/notes/WaitingTranscriptions.h"

#include "core/AtomicFile.h"
#include "core/Diagnostics.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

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
    return object;
}

std::optional<WaitingTranscriptions::Entry> fromJson(const QJsonObject& object)
{
    WaitingTranscriptions::Entry entry;
    entry.text = object.value(QStringLiteral("text")).toString();
    if (entry.text.isEmpty())
        return std::nullopt;
    entry.engineRaw = object.value(QStringLiteral("engine")).toString();
    entry.confidence = float(object.value(QStringLiteral("confidence")).toDouble(1.0));
    entry.dictatedAt = QDateTime::fromString(object.value(QStringLiteral("dictatedAt")).toString(), Qt::ISODateWithMs);
    if (object.value(QStringLiteral("modelId")).isString())
        entry.modelId = object.value(QStringLiteral("modelId")).toString();
    const QUuid note(object.value(QStringLiteral("noteId")).toString());
    if (!note.isNull())
        entry.targetNoteId = note;
    return entry;
}

}  // namespace

WaitingTranscriptions::WaitingTranscriptions(QString path) : path_(std::move(path)) {}

bool WaitingTranscriptions::load()
{
    if (path_.isEmpty() || !QFile::exists(path_))
        return true;
    QFile file(path_);
    QJsonParseError parseError{};
    const QJsonDocument document = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll(), &parseError)
                                                                   : QJsonDocument();
    if (!document.isObject()) {
        fileUnreadable_ = true;
        diag::plainWarning(QStringLiteral("The dictations waiting to be saved in %1 could not be read; the file is left "
                                          "as it is")
                               .arg(path_));
        return false;
    }
    for (const QJsonValue& value : document.object().value(QStringLiteral("dictations")).toArray())
        if (auto entry = fromJson(value.toObject()))
            entries_.append(std::move(*entry));
    return true;
}

void WaitingTranscriptions::add(Entry entry)
{
    entries_.append(std::move(entry));
    write();
}

void WaitingTranscriptions::removeFirst()
{
    if (entries_.isEmpty())
        return;
    entries_.removeFirst();
    write();
}

void WaitingTranscriptions::write()
{
    if (path_.isEmpty() || fileUnreadable_)
        return;
    if (entries_.isEmpty()) {
        QFile::remove(path_);
        return;
    }
    QJsonArray dictations;
    for (const Entry& entry : entries_)
        dictations.append(toJson(entry));
    const QJsonObject document{{QStringLiteral("version"), kFormatVersion}, {QStringLiteral("dictations"), dictations}};
    QString error;
    // Owner only, as the notes store itself: these are the user's words.
    if (!atomic_file::write(path_, QJsonDocument(document).toJson(QJsonDocument::Compact), &error, {0600, true}))
        diag::plainWarning(QStringLiteral("Dictations waiting to be saved are kept in memory only; %1 could not be written: %2")
                               .arg(path_, error));
}

}  // namespace murmo
