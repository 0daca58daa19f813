#pragma once

#include <QString>

#include <functional>
#include <string>
#include <string_view>

namespace murmo::diag {

// One line on standard output: "<symbol> <TypeName>: <message>" ("✅ AudioManager: Audio
// capture stopped"). An empty symbol gives "<TypeName>: <message>"; plain() writes the message
// alone. Thread-safe; each line is written whole.
void line(std::string_view symbol, std::string_view typeName, std::string_view message);
void line(std::string_view symbol, std::string_view typeName, const QString& message);
void plain(std::string_view message);
void plain(const QString& message);
// A plain line that reports a problem: printed like a warning.
void plainWarning(std::string_view message);
void plainWarning(const QString& message);

// Standard output (a terminal, or the journal for a session's programs) gets warnings ("⚠️"),
// errors ("❌") and plainWarning lines; the running commentary of every other line is printed
// only when verbose: `murmo --verbose`, or MURMO_VERBOSE set to anything but 0 or nothing.
// Sinks receive every line.
void setVerbose(bool verbose);
bool verbose();

enum class Level { Debug, Info, Notice, Error, Fault };

// A system-log entry: journald with MURMO_SUBSYSTEM (the application identifier, for every
// entry: `journalctl MURMO_SUBSYSTEM=com.murmo.Murmo`) and MURMO_CATEGORY fields. When journald
// cannot be reached, it is a line of standard output ("[<subsystem>/<category>] <message>"):
// errors and faults always, the other levels when verbose.
void systemLog(std::string_view category, Level level, std::string_view message);
void systemLog(std::string_view category, Level level, const QString& message);

// Qt's own messages become lines of standard output too ("Qt: <message>"; warnings always,
// debug and info when verbose), so the whole log is one stream. Fatal ones keep Qt's handling.
void routeQtMessages();

// Tests: receive every standard-output line (without the newline) and every system-log entry
// ("<subsystem>/<category>: <message>") instead of writing them. Pass nullptr to restore.
using Sink = std::function<void(const std::string& text)>;
void setOutputSink(Sink sink);
void setSystemLogSink(Sink sink);

}  // namespace murmo::diag
