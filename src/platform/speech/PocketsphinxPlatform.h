#pragma once

#include "platform/speech/SpeechPlatform.h"

#include <memory>
#include <optional>

namespace murmo::speechplatform {

// The built-in recognizer on pocketsphinx: one locale per installed model folder. Never null;
// without any model it offers no locales and says why. `learningFolder` as for load().
std::shared_ptr<SpeechPlatform> makePocketsphinxPlatform(const QString& learningFolder = {});

// The text shown when no model is installed.
QString noModelReason();

// The system package that brings the built-in model of a language, and the locale it brings:
// matched by locale first, then by language ("en-GB" is served by the US English model).
struct ModelPackage {
    QString name;    // "pocketsphinx-en-us"
    QString locale;  // "en-US"
};
std::optional<ModelPackage> modelPackageFor(const QString& localeIdentifier);

}  // namespace murmo::speechplatform
