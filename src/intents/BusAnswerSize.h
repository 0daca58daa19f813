#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

namespace murmo {

// The most an answer of Murmo's may carry, in bytes as the bus writes them. The protocol takes no
// message over 128 MiB and no array over 64 MiB, and dbus-daemon run without a limit in its
// configuration takes none over 32 MiB; the session configuration raises its own limit past the
// protocol's. A message over the bus's limit is not refused: the bus drops the connection that
// sent it, and with it the application's name, so every later call fails. An answer is
// refused with an error before it gets that large.
constexpr qsizetype largestBusAnswer = 32 * 1024 * 1024;

// Bytes the bus writes for a string: its UTF-8, its length, its terminator and the most
// alignment padding. Never less than the real size.
qsizetype busSize(const QString& text);
// Bytes for a dictionary of strings (the notes' answers), with each entry's key, signature and
// padding; never less than the real size.
qsizetype busSize(const QVariantMap& map);
qsizetype busSize(const QList<QVariantMap>& maps);

}  // namespace murmo
