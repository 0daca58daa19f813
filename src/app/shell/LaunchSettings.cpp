#include "app/shell/LaunchSettings.h"

#include "core/SettingsStore.h"
#include "speech/EngineType.h"
#include "speech/RecognitionLanguageCatalog.h"

#include <QMetaType>
#include <QVariant>

namespace murmo {
namespace {

bool holdsString(const SettingsStore& settings, const QString& key)
{
    const QVariant value = settings.value(key);
    return value.isValid() && value.typeId() == QMetaType::QString;
}

class Writer {
public:
    explicit Writer(SettingsStore& settings) : settings_(settings) {}

    void stringIfAbsent(const QString& key, const QString& value)
    {
        if (!holdsString(settings_, key))
            write(key, value);
    }
    void boolIfAbsent(const QString& key, bool value)
    {
        if (!settings_.value(key).isValid())
            write(key, value);
    }
    void write(const QString& key, const QVariant& value)
    {
        settings_.setValue(key, value);
        written_.append(key);
    }
    QStringList written() const { return written_; }

private:
    SettingsStore& settings_;
    QStringList written_;
};

void writeSelectedEngine(Writer& writer, const SettingsStore& settings)
{
    const QString key = QStringLiteral("selectedEngine");
    const QString analyzer = engine_type::rawValue(EngineType::appleSpeechAnalyzer);
    if (!holdsString(settings, key)) {
        writer.write(key, analyzer);
        return;
    }
    // A string naming no engine is left for the speech manager to judge.
    const auto stored = engine_type::fromRawValue(settings.string(key));
    if (stored && !engine_type::isSelectable(*stored))
        writer.write(key, analyzer);
}

}  // namespace

QStringList writeLaunchSettings(SettingsStore& settings)
{
    Writer writer(settings);
    writer.stringIfAbsent(QStringLiteral("fnKeyMode"), QStringLiteral("hold"));
    // "soundCuesEnabled", "startSoundCue" and "stopSoundCue" come next in the launch order; their
    // registered defaults make them present, so they are never stored here.
    writer.boolIfAbsent(QStringLiteral("soundCuesEnabled"), true);
    writer.stringIfAbsent(QStringLiteral("startSoundCue"), QStringLiteral("Tink"));
    writer.stringIfAbsent(QStringLiteral("stopSoundCue"), QStringLiteral("Pop"));
    writer.boolIfAbsent(QStringLiteral("fnKeyEnabled"), true);
    writer.boolIfAbsent(QStringLiteral("customHotkeyEnabled"), false);
    writer.boolIfAbsent(QStringLiteral("enablePunctuation"), true);
    writer.boolIfAbsent(QStringLiteral("showInDock"), false);
    writeSelectedEngine(writer, settings);
    writer.stringIfAbsent(RecognitionLanguageCatalog::generalLanguageKey(), QStringLiteral("en-US"));
    for (EngineType engine : engine_type::allCases) {
        const QString key = RecognitionLanguageCatalog::languageKey(engine);
        if (!holdsString(settings, key))
            writer.write(key, RecognitionLanguageCatalog::selectedLanguageIdentifier(engine, settings));
    }
    writer.stringIfAbsent(QStringLiteral("selectedModelId"), QString());
    writer.boolIfAbsent(QStringLiteral("enableWhisperVAD"), true);
    writer.boolIfAbsent(QStringLiteral("useOnDeviceOnly"), false);
    writer.boolIfAbsent(QStringLiteral("enableAICleanup"), true);
    writer.boolIfAbsent(QStringLiteral("copyTranscriptionsToClipboard"), true);
    writer.boolIfAbsent(QStringLiteral("enableVisualContext"), false);
    return writer.written();
}

}  // namespace murmo
