#pragma once

#include "platform/speech/SpeechPlatform.h"

#include <memory>

namespace murmo::speechplatform {

// The built-in recognizer on pocketsphinx: one locale per installed model folder. Never null;
// without any model it offers no locales and says why.
std::shared_ptr<SpeechPlatform> makePocketsphinxPlatform();

// The text shown when no model is installed.
QString noModelReason();

}  // namespace murmo::speechplatform
