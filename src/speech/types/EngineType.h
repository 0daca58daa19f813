#pragma once

#include <QJsonValue>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace murmo {

// The recognition engines. The raw values are a stored format (settings, model folders, notes).
// A library of its own so the notes can name an engine without depending on speech.
enum class EngineType { appleSpeechAnalyzer, appleSpeech, whisper };

namespace engine_type {

inline constexpr std::array<EngineType, 3> allCases{EngineType::appleSpeechAnalyzer, EngineType::appleSpeech,
                                                    EngineType::whisper};

QString rawValue(EngineType type);
// Exactly one of the three raw values (case-sensitive, no surrounding blanks), else nothing.
std::optional<EngineType> fromRawValue(const QString& raw);
// The name shown to users. Worded with the speech texts, so it is defined in murmo_speech.
QString displayName(EngineType type);
// The engines a user may choose: the speech analyzer and Whisper, in that order.
std::vector<EngineType> selectableCases();
bool isSelectable(EngineType type);

// The stored form is the raw value as a single string. Decoding anything else fails; `error`
// then says the data is corrupted.
QJsonValue encode(EngineType type);
std::optional<EngineType> decode(const QJsonValue& value, QString* error = nullptr);

}  // namespace engine_type
}  // namespace murmo
