#pragma once

#include "data/bridge/AppGroupDefaults.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

namespace murmo {

// A command of the keyboard dictation protocol, exchanged as its raw string.
enum class KeyboardDictationCommand { start, stop, reset, switchModel };
QString rawValue(KeyboardDictationCommand command);
// Exact, case-sensitive match; anything else gives nothing.
std::optional<KeyboardDictationCommand> keyboardDictationCommandFromRaw(const QString& raw);

// How ready dictation is, exchanged as its raw string.
enum class KeyboardDictationReadinessPhase { unknown, notReady, needsActivation, warming, ready, listening, error };
QString rawValue(KeyboardDictationReadinessPhase phase);
std::optional<KeyboardDictationReadinessPhase> keyboardDictationReadinessPhaseFromRaw(const QString& raw);

// The one definition of the protocol between a host application and a keyboard component that
// share the app group "group.ai.tessarin.murmo.shared": the keys of the group's shared store,
// what each operation writes and in which order, and the change announcements, which are D-Bus
// signals on the session bus (object /com/murmo/keyboard, interface "com.murmo.keyboard", the
// member being the announcement's last name part). Nothing in Murmo itself dictates for a
// keyboard; other programs of the group rely on this byte for byte.
//
// Every operation takes the store to use; without one it opens the group's store itself, and
// when that cannot be opened it writes nothing and returns its empty result. The revision
// counters are incremented under the store's lock, so concurrent writers never hand out the
// same revision.
namespace KeyboardDictationBridge {

inline constexpr char serviceEnabledKey[] = "keyboard.service.enabled";
inline constexpr char activeSessionIDKey[] = "keyboard.service.activeSessionID";
inline constexpr char activeModelIDKey[] = "keyboard.service.activeModelID";
inline constexpr char commandKey[] = "keyboard.service.command";
inline constexpr char commandRevisionKey[] = "keyboard.service.commandRevision";
inline constexpr char commandSessionIDKey[] = "keyboard.service.commandSessionID";
inline constexpr char commandModelIDKey[] = "keyboard.service.commandModelID";
inline constexpr char commandTimestampKey[] = "keyboard.service.commandTimestamp";
inline constexpr char statusIsRunningKey[] = "keyboard.service.statusIsRunning";
inline constexpr char statusErrorMessageKey[] = "keyboard.service.statusErrorMessage";
inline constexpr char statusPhaseKey[] = "keyboard.service.statusPhase";
inline constexpr char hostHeartbeatKey[] = "keyboard.service.hostHeartbeat";
inline constexpr char keyboardHeartbeatKey[] = "keyboard.service.keyboardHeartbeat";
inline constexpr char preferredEngineKey[] = "keyboard.service.preferredEngine";
inline constexpr char fullAccessGrantedKey[] = "keyboard.service.fullAccessGranted";
inline constexpr char fullAccessTimestampKey[] = "keyboard.service.fullAccessTimestamp";
inline constexpr char readinessPhaseKey[] = "keyboard.service.readinessPhase";
inline constexpr char readinessTimestampKey[] = "keyboard.service.readinessTimestamp";
inline constexpr char activationRequestedAtKey[] = "keyboard.service.activationRequestedAt";
inline constexpr char lastAppActiveAtKey[] = "keyboard.service.lastAppActiveAt";
inline constexpr char keepMicWarmForExtensionKey[] = "keyboard.keepMicWarmForExtension";
inline constexpr char transcriptRevisionKey[] = "keyboard.service.transcriptRevision";
inline constexpr char diagnosticLogKey[] = "keyboard.service.diagnosticLog";

inline constexpr char partialTranscriptPrefix[] = "keyboard.service.partial.";
inline constexpr char finalTranscriptPrefix[] = "keyboard.service.final.";
inline constexpr char insertedTranscriptPrefix[] = "keyboard.service.inserted.";

inline constexpr char commandChangedNotification[] = "com.murmo.keyboard.commandChanged";
inline constexpr char transcriptChangedNotification[] = "com.murmo.keyboard.transcriptChanged";

inline constexpr int maximumDiagnosticLines = 240;

std::optional<AppGroupDefaults> sharedDefaults();

void recordHostHeartbeat(AppGroupDefaults* defaults = nullptr, const QDateTime& date = QDateTime::currentDateTimeUtc());
// Fresh when a heartbeat was recorded, is not in the future, and is at most `maximumAge`
// seconds old.
bool isHostHeartbeatFresh(AppGroupDefaults* defaults, const QDateTime& now, double maximumAge);
void recordKeyboardHeartbeat(AppGroupDefaults* defaults = nullptr,
                             const QDateTime& date = QDateTime::currentDateTimeUtc());
bool isKeyboardHeartbeatFresh(AppGroupDefaults* defaults, const QDateTime& now, double maximumAge);

QString partialTranscriptKey(const QString& sessionID);
QString finalTranscriptKey(const QString& sessionID);
QString insertedTranscriptKey(const QString& sessionID);

// "[<seconds since 1970, three decimals>] <source>: <message>[ session=<id>][ k=v ...]".
QString diagnosticLine(const QString& source, const QString& message, const std::optional<QString>& sessionID,
                       const std::map<QString, QString>& metadata, const QDateTime& date);
// Appends one line; the log keeps the newest 240.
void appendDiagnostic(const QString& source, const QString& message, const std::optional<QString>& sessionID = {},
                      const std::map<QString, QString>& metadata = {}, AppGroupDefaults* defaults = nullptr,
                      const QDateTime& date = QDateTime::currentDateTimeUtc());
QStringList diagnosticLog(AppGroupDefaults* defaults = nullptr);
void clearDiagnosticLog(AppGroupDefaults* defaults = nullptr);

bool isServiceEnabled(AppGroupDefaults* defaults = nullptr);
bool ensureServiceEnabledDefault(AppGroupDefaults* defaults = nullptr);

// Writes the command, its session and model (removing those not given), the time and the
// incremented revision in one locked write that reaches the disk, then announces
// "com.murmo.keyboard.commandChanged". The new revision, or nothing when the store could not
// be written.
std::optional<qint64> postCommand(KeyboardDictationCommand command, const std::optional<QString>& sessionID = {},
                                  const std::optional<QString>& modelID = {}, AppGroupDefaults* defaults = nullptr);
void postDarwinNotification(const QString& name);
std::optional<qint64> bumpTranscriptRevision(AppGroupDefaults* defaults = nullptr);
void clearSessionTranscripts(const QString& sessionID, AppGroupDefaults* defaults = nullptr);

// Replaces how announcements are posted (tests; a null function restores the D-Bus signal).
void setNotificationPosterForTesting(std::function<void(const QString& name)> poster);

}  // namespace KeyboardDictationBridge

}  // namespace murmo
