#include "speech/ModelVariant.h"

#include "speech/SpeechTexts.h"

#include <nlohmann/json.hpp>

#include <array>
#include <limits>

namespace murmo {

namespace {

struct SummaryRow {
    int speed;
    int accuracy;
    const char* label;
};

constexpr std::array<SummaryRow, 7> kSummaries{{
    {5, 1, "Fastest, basic accuracy"},
    {4, 2, "Fast, basic accuracy"},
    {3, 3, "Balanced speed and accuracy"},
    {2, 4, "High accuracy, slower"},
    {3, 5, "High accuracy, moderate speed"},
    {1, 5, "Best accuracy, slowest"},
    {5, 4, "Very fast, good accuracy"},
}};

QString fail(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return reason;
}

}  // namespace

QString ModelVariant::speedAccuracySummary() const
{
    for (const auto& row : kSummaries)
        if (row.speed == speedRating && row.accuracy == accuracyRating)
            return QString::fromLatin1(row.label);
    return speech_texts::modelRatings(speedRating, accuracyRating);
}

QByteArray ModelVariant::toJson() const
{
    nlohmann::ordered_json json;
    json["id"] = id.toStdString();
    json["displayName"] = displayName.toStdString();
    json["engineType"] = engine_type::rawValue(engineType).toStdString();
    json["sizeBytes"] = sizeBytes;
    json["memoryMB"] = memoryMB;
    json["languages"] = languages;
    json["speedRating"] = speedRating;
    json["accuracyRating"] = accuracyRating;
    if (huggingFaceRepo)
        json["huggingFaceRepo"] = huggingFaceRepo->toStdString();
    if (repoSubfolder)
        json["repoSubfolder"] = repoSubfolder->toStdString();
    return QByteArray::fromStdString(json.dump());
}

std::optional<ModelVariant> ModelVariant::fromJson(const QByteArray& text, QString* error)
{
    nlohmann::json json = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (json.is_discarded()) {
        fail(error, QStringLiteral("not valid JSON"));
        return std::nullopt;
    }
    if (!json.is_object()) {
        fail(error, QStringLiteral("expected an object"));
        return std::nullopt;
    }

    bool ok = true;
    auto string = [&](const char* key) -> QString {
        auto it = json.find(key);
        if (it == json.end() || !it->is_string()) {
            if (ok)
                fail(error, QStringLiteral("\"%1\" must be a string").arg(QLatin1String(key)));
            ok = false;
            return {};
        }
        return QString::fromStdString(it->get<std::string>());
    };
    auto optionalString = [&](const char* key) -> std::optional<QString> {
        auto it = json.find(key);
        if (it == json.end() || it->is_null())
            return std::nullopt;
        return string(key);
    };
    auto integer = [&](const char* key, std::int64_t min, std::int64_t max) -> std::int64_t {
        auto it = json.find(key);
        if (it == json.end() || !it->is_number_integer()
            || (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(max))
            || (!it->is_number_unsigned() && (it->get<std::int64_t>() < min || it->get<std::int64_t>() > max))) {
            if (ok)
                fail(error, QStringLiteral("\"%1\" must be an integer").arg(QLatin1String(key)));
            ok = false;
            return 0;
        }
        return it->get<std::int64_t>();
    };
    constexpr std::int64_t intMin = std::numeric_limits<int>::min();
    constexpr std::int64_t intMax = std::numeric_limits<int>::max();

    ModelVariant v;
    v.id = string("id");
    v.displayName = string("displayName");
    QString engine = string("engineType");
    v.sizeBytes = integer("sizeBytes", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
    v.memoryMB = int(integer("memoryMB", intMin, intMax));
    v.languages = int(integer("languages", intMin, intMax));
    v.speedRating = int(integer("speedRating", intMin, intMax));
    v.accuracyRating = int(integer("accuracyRating", intMin, intMax));
    v.huggingFaceRepo = optionalString("huggingFaceRepo");
    v.repoSubfolder = optionalString("repoSubfolder");
    if (!ok)
        return std::nullopt;
    auto type = engine_type::fromRawValue(engine);
    if (!type) {
        fail(error, QStringLiteral("unknown engine type \"%1\"").arg(engine));
        return std::nullopt;
    }
    v.engineType = *type;
    return v;
}

}  // namespace murmo
