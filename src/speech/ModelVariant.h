#pragma once

#include "speech/types/EngineType.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace murmo::whisper {
struct HyperParameters;
}

namespace murmo {

// One downloadable Whisper model of the built-in catalog. `id` is also the name of the model's
// folder on disk and the value kept in "selectedModelId".
struct ModelVariant {
    QString id;
    QString displayName;
    EngineType engineType = EngineType::whisper;
    std::int64_t sizeBytes = 0;
    int memoryMB = 0;
    int languages = 0;
    int speedRating = 1;     // 1..5, 5 fastest
    int accuracyRating = 1;  // 1..5, 5 best
    std::optional<QString> huggingFaceRepo;  // nothing: the model has no download source
    std::optional<QString> repoSubfolder;    // nothing: the repository root

    bool operator==(const ModelVariant&) const = default;

    // "Fastest, basic accuracy" and so on; a generic "Speed s/5, Accuracy a/5" otherwise.
    QString speedAccuracySummary() const;

    // JSON object with the ten field names as keys, in field order; the two optional fields
    // are left out when absent. Decoding requires every other key with the right type and
    // yields nothing (with a reason in *error when given) for anything else.
    QByteArray toJson() const;
    static std::optional<ModelVariant> fromJson(const QByteArray& json, QString* error = nullptr);

    // The six catalog models, smallest first (the order lookups and the recommendation keep).
    static const std::vector<ModelVariant>& catalog();
    // The whole catalog for Whisper, nothing for the built-in engines.
    static std::vector<ModelVariant> variants(EngineType engine);
    // Exact, case-sensitive match on the identifier; first match wins.
    static std::optional<ModelVariant> variant(const QString& id);

    // The model to suggest on this machine: by installed memory, capped at the largest model
    // this machine encodes a 30 s window with within kMaxEncodeSeconds (the runtime runs on
    // the processor alone, and a bigger model makes every dictation wait), then shrunk to what
    // fits in the free space of the models volume. Nothing for the built-in engines, or when
    // no model fits. The machine's speed is the one this start counts on (MachineSpeed): until
    // a quiet measurement is kept, nothing bigger than kUnmeasuredLimitId is suggested.
    static std::optional<ModelVariant> recommendedVariant(EngineType engine);
    // The same rule on given readings (memory and free space in bytes; free space 0 when
    // unknown, which skips the disk comparison; encode time in seconds per window, no cap
    // when none is given or it answers a negative number).
    using EncodeSeconds = std::function<double(const ModelVariant&)>;
    static constexpr double kMaxEncodeSeconds = 1.5;
    static std::optional<ModelVariant> recommendedVariant(EngineType engine, std::int64_t installedMemoryBytes,
                                                          std::int64_t freeSpaceBytes,
                                                          const EncodeSeconds& encodeSeconds = {});
    // The largest model suggested while this machine's speed is not known.
    static constexpr const char* kUnmeasuredLimitId = "whisper-base";
    // Encode times at an encoder rate in operations per second; with no rate, every model up to
    // kUnmeasuredLimitId counts as in time and every bigger one as too slow.
    static EncodeSeconds encodeSecondsAt(std::optional<double> rate);
    // Seconds a machine encoding at `rate` operations per second takes for one 30 s window with
    // the model; negative for a model the runtime has no size for, or no rate.
    static double estimatedEncodeSeconds(const ModelVariant& variant, double rate);

    // Installed physical memory: the kernel's total rounded up to a whole GiB (the kernel
    // keeps some for itself and reports a little less than is fitted); 0 when unreadable.
    static std::int64_t installedMemoryBytes();
};

namespace model_catalog {

// The hub repository that publishes whisper.cpp's ggml model files, one file per model at
// its root; every catalog model downloads from it.
inline constexpr const char* kHubRepository = "ggerganov/whisper.cpp";

// The one file (relative to the repository folder) that makes up a catalog model on this
// platform, e.g. "ggml-base.bin" for "whisper-base"; nothing for identifiers outside the
// catalog, whose listing is taken whole.
std::optional<QString> modelFileName(const QString& id);

// The dimensions a catalog model's file states in its header (those of whisper.cpp's released
// model of that size); nothing for identifiers outside the catalog.
std::optional<whisper::HyperParameters> dimensions(const QString& id);

// The language codes a catalog model knows before its file is on disk: every code of the
// runtime's list (token order) for large-v3 and large-v3-turbo; the others lack the last one,
// Cantonese ("yue"), which came with large-v3. Nothing for identifiers outside the catalog.
std::optional<std::vector<std::string>> languageCodes(const QString& id, const std::vector<std::string>& runtimeCodes);

}  // namespace model_catalog

}  // namespace murmo
