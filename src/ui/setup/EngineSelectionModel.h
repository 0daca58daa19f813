#pragma once

#include "speech/ModelVariant.h"
#include "speech/types/EngineType.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <optional>

namespace murmo {

namespace speechplatform {
class SpeechPlatform;
}

class SettingsStore;

// The engine the setup counts as chosen: the stored "selectedEngine" when it names a selectable
// engine, otherwise the built-in recognizer (also for a legacy or unknown value).
EngineType effectiveSelectedEngine(const SettingsStore& settings);

// The engine page: one card per selectable engine; a click stores the engine's raw value under
// "selectedEngine" and does nothing else (the recognizer made later reads it).
class EngineSelectionModel : public QObject {
    Q_OBJECT
    // Each card: "engine" (raw value), "name", "description", "detail" (what the engine offers on
    // this computer), "selected".
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString subtitle READ subtitle CONSTANT)

public:
    // What the cards say about this computer, read once when first drawn.
    struct MachineFacts {
        // Names of the languages the built-in recognizer has installed.
        std::function<QStringList()> installedBuiltInLanguages;
        std::function<std::optional<ModelVariant>()> recommendedWhisperModel;
    };

    EngineSelectionModel(SettingsStore& settings, MachineFacts facts, QObject* parent = nullptr);

    QVariantList cards() const;
    QString title() const;
    QString subtitle() const;
    static QString description(EngineType engine);

    Q_INVOKABLE void select(const QString& engineRawValue);
    QString detail(EngineType engine) const;
    // The installed languages of the built-in recognizer, from its language catalog.
    static QStringList installedBuiltInLanguages(speechplatform::SpeechPlatform& platform);

signals:
    void changed();

private:
    SettingsStore& settings_;
    MachineFacts facts_;
    mutable std::optional<QString> builtInDetail_;
    mutable std::optional<QString> whisperDetail_;
};

}  // namespace murmo
