#pragma once

#include "speech/types/EngineType.h"
#include "ui/settings/SettingsServices.h"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>

namespace murmo {

// The Advanced pane: the clipboard copy, and the two options served by the local language model
// (cleanup and titles), which say why they cannot be used while the model cannot serve the
// recognition language.
class AdvancedTabModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
public:
    explicit AdvancedTabModel(const SettingsServices& services, QObject* parent = nullptr);
    ~AdvancedTabModel() override;

    // Each row as {key, title, description, isOn, isInteractive}.
    QVariantList rows() const;
    QString selectedLanguage() const { return selectedLanguage_; }
    EngineType activeEngine() const;
    // Why the language model cannot serve the language now; nothing when it can.
    std::optional<QString> unavailableMessage() const;

    Q_INVOKABLE void toggle(const QString& key);
    void toggleClipboardCopy();
    void toggleAICleanup();
    void toggleTitleGeneration();
    // The speech manager switched engines while the pane is shown.
    void activeEngineChanged();
    void loadLanguageOptions(EngineType engine);

    // The pane leaves the screen; nothing runs on.
    Q_INVOKABLE void close() {}

signals:
    void changed();
    void languageLoaded();

private:
    void prewarm(const QString& instructions);
    // Without a language model the built-in rules tidy dictated text, so cleanup can still be
    // switched (a model that does not serve the language leaves the text as it is).
    bool cleanupByRules() const;

    SettingsServices services_;
    QString selectedLanguage_ = QStringLiteral("en-US");
    EngineType lastEngine_ = EngineType::appleSpeechAnalyzer;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace murmo
