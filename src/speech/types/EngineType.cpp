#include "speech/types/EngineType.h"

namespace murmo::engine_type {

QString rawValue(EngineType type)
{
    switch (type) {
    case EngineType::appleSpeechAnalyzer:
        return QStringLiteral("appleSpeechAnalyzer");
    case EngineType::appleSpeech:
        return QStringLiteral("appleSpeech");
    case EngineType::whisper:
        return QStringLiteral("whisper");
    }
    return {};
}

std::optional<EngineType> fromRawValue(const QString& raw)
{
    for (EngineType type : allCases)
        if (rawValue(type) == raw)
            return type;
    return std::nullopt;
}

std::vector<EngineType> selectableCases()
{
    return {EngineType::appleSpeechAnalyzer, EngineType::whisper};
}

bool isSelectable(EngineType type)
{
    return type != EngineType::appleSpeech;
}

QJsonValue encode(EngineType type)
{
    return QJsonValue(rawValue(type));
}

std::optional<EngineType> decode(const QJsonValue& value, QString* error)
{
    if (value.isString()) {
        if (auto type = fromRawValue(value.toString()))
            return type;
    }
    if (error)
        *error = value.isString()
                     ? QStringLiteral("Data corrupted: cannot initialize EngineType from invalid value \"%1\".")
                           .arg(value.toString())
                     : QStringLiteral("Data corrupted: expected an EngineType string.");
    return std::nullopt;
}

}  // namespace murmo::engine_type
