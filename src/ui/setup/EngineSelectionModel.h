#pragma once

#include "speech/EngineType.h"

#include <QObject>
#include <QString>
#include <QVariantList>

namespace murmo {

class SettingsStore;

// The engine the setup counts as chosen: the stored "selectedEngine" when it names a selectable
// engine, otherwise the built-in recognizer (also for a legacy or unknown value).
EngineType effectiveSelectedEngine(const SettingsStore& settings);

// The engine page: one card per selectable engine; a click stores the engine's raw value under
// "selectedEngine" and does nothing else (the recognizer made later reads it).
class EngineSelectionModel : public QObject {
    Q_OBJECT
    // Each card: "engine" (raw value), "name", "description", "selected".
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString subtitle READ subtitle CONSTANT)

public:
    explicit EngineSelectionModel(SettingsStore& settings, QObject* parent = nullptr);

    QVariantList cards() const;
    QString title() const;
    QString subtitle() const;
    static QString description(EngineType engine);

    Q_INVOKABLE void select(const QString& engineRawValue);

signals:
    void changed();

private:
    SettingsStore& settings_;
};

}  // namespace murmo
