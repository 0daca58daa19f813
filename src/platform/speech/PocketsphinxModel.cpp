#include "platform/speech/PocketsphinxModel.h"

#include "core/LocaleIdentifier.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include <unicode/uloc.h>

namespace murmo::speechplatform {

QStringList defaultModelRoots()
{
    const QByteArray custom = qgetenv("MURMO_POCKETSPHINX_MODELS");
    if (!custom.isEmpty())
        return QString::fromLocal8Bit(custom).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return {QStringLiteral("/usr/share/pocketsphinx/model"), QStringLiteral("/usr/local/share/pocketsphinx/model")};
}

QString canonicalLocaleIdentifier(const QString& text)
{
    const std::optional<QByteArray> localeId = icuLocaleId(text);
    if (!localeId)
        return {};
    char language[ULOC_LANG_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_getLanguage(localeId->constData(), language, sizeof language, &status);
    if (U_FAILURE(status) || language[0] == '\0')
        return {};
    char bcp47[ULOC_FULLNAME_CAPACITY] = {};
    status = U_ZERO_ERROR;
    uloc_toLanguageTag(localeId->constData(), bcp47, sizeof bcp47, true, &status);
    if (U_FAILURE(status))
        return {};
    return QString::fromLatin1(bcp47);
}

QString maximizedLocale(const QString& text)
{
    const std::optional<QByteArray> localeId = icuLocaleId(canonicalLocaleIdentifier(text));
    if (!localeId)
        return {};
    char maximized[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_addLikelySubtags(localeId->constData(), maximized, sizeof maximized, &status);
    if (U_FAILURE(status))
        return {};
    return QString::fromLatin1(maximized);
}

namespace {

QString findAcousticModel(const QDir& folder)
{
    // Debian's layout puts the acoustic model in a sub-folder named like the model folder.
    QStringList candidates{folder.dirName()};
    candidates += folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : candidates) {
        const QDir sub(folder.filePath(name));
        if (sub.exists(QStringLiteral("mdef")) && sub.exists(QStringLiteral("means")))
            return sub.absolutePath();
    }
    return {};
}

QString findFile(const QDir& folder, const QStringList& patterns, const QString& preferredPart, const QString& avoidPart)
{
    const QStringList files = folder.entryList(patterns, QDir::Files, QDir::Name);
    QString fallback;
    for (const QString& file : files) {
        if (!avoidPart.isEmpty() && file.contains(avoidPart, Qt::CaseInsensitive))
            continue;
        if (file.contains(preferredPart, Qt::CaseInsensitive))
            return folder.filePath(file);
        if (fallback.isEmpty())
            fallback = folder.filePath(file);
    }
    return fallback;
}

}  // namespace

std::vector<PocketsphinxModel> discoverModels(const QStringList& roots)
{
    std::vector<PocketsphinxModel> models;
    for (const QString& root : roots) {
        const QDir rootDir(root);
        const QStringList folders = rootDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString& name : folders) {
            const QString locale = canonicalLocaleIdentifier(name);
            if (locale.isEmpty())
                continue;
            const bool known = std::any_of(models.begin(), models.end(),
                                           [&](const PocketsphinxModel& m) { return m.localeIdentifier == locale; });
            if (known)
                continue;
            const QDir folder(rootDir.filePath(name));
            PocketsphinxModel model;
            model.localeIdentifier = locale;
            model.folder = folder.absolutePath();
            model.acousticModel = findAcousticModel(folder);
            model.dictionary = findFile(folder, {QStringLiteral("*.dict"), QStringLiteral("*.dic")}, name, {});
            // The phonetic language model shares the folder; it recognizes phones, not words.
            model.languageModel = findFile(folder, {QStringLiteral("*.lm.bin")}, name, QStringLiteral("phone"));
            if (model.languageModel.isEmpty())
                model.languageModel = findFile(folder, {QStringLiteral("*.lm"), QStringLiteral("*.lm.dmp"),
                                                        QStringLiteral("*.lm.DMP"), QStringLiteral("*.arpa")},
                                               name, QStringLiteral("phone"));
            if (model.acousticModel.isEmpty() || model.dictionary.isEmpty() || model.languageModel.isEmpty())
                continue;
            models.push_back(model);
        }
    }
    return models;
}

}  // namespace murmo::speechplatform
