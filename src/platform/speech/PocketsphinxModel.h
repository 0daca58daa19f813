#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace murmo::speechplatform {

// One installed pocketsphinx model: a folder named after its locale ("en-us") holding an
// acoustic model folder, a pronunciation dictionary and a language model.
struct PocketsphinxModel {
    QString localeIdentifier;  // BCP 47 ("en-US")
    QString folder;
    QString acousticModel;
    QString dictionary;
    QString languageModel;

    bool operator==(const PocketsphinxModel&) const = default;
};

// Where models are looked for: $MURMO_POCKETSPHINX_MODELS (colon-separated) when set, else the
// system folders of Debian's pocketsphinx model packages.
QStringList defaultModelRoots();

// Every complete model under the roots; the first root wins for a locale found twice.
std::vector<PocketsphinxModel> discoverModels(const QStringList& roots);

// "en-us", "en_US" → "en-US"; empty when the text is not a locale.
QString canonicalLocaleIdentifier(const QString& text);

// The locale with its likely script and region filled in ("en" → "en_Latn_US"); empty when
// the text is not a locale.
QString maximizedLocale(const QString& text);

}  // namespace murmo::speechplatform
