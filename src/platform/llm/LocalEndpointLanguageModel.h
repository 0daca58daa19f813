#pragma once

#include "core/Scheduler.h"
#include "platform/llm/LanguageModel.h"

#include <QNetworkAccessManager>
#include <QUrl>

#include <chrono>
#include <list>

class QNetworkReply;

namespace murmo::llm {

// An OpenAI-compatible chat-completions endpoint on this computer, as served by a llama.cpp
// server or Ollama. The address and the model name come from the settings; without a stored
// address Ollama's default local address is tried. Only loopback addresses are ever contacted
// (no proxy, no redirects, no name lookup), and only a server run by this user or by a system
// account gets any text. Every request has a time-out on the given scheduler.
class LocalEndpointLanguageModel final : public LanguageModel {
    Q_OBJECT
public:
    struct Timeouts {
        Duration probe = std::chrono::seconds(3);
        Duration request = std::chrono::seconds(120);
    };

    LocalEndpointLanguageModel(SettingsStore& settings, Scheduler& scheduler, Timeouts timeouts,
                               QObject* parent = nullptr);
    ~LocalEndpointLanguageModel() override;

    LanguageModelAvailability availability() const override { return availability_; }
    void refresh(QObject* context, std::function<void()> done) override;
    std::vector<Language> supportedLanguages() const override;
    int contextSize() const override { return contextSize_; }
    void respond(const QString& instructions, const QString& prompt, const GenerationOptions& options,
                 QObject* context, Completion done) override;
    void prewarm(const QString& instructions) override;

    // The base address and model name the last successful probe settled on.
    QUrl endpoint() const { return base_; }
    QString modelName() const { return model_; }

    // Answers are read up to this size; a larger one is cut off and reported as unreadable.
    static constexpr qint64 maximumResponseBytes = 4 * 1024 * 1024;

private:
    struct Call;
    // For otherUsersServer the body holds the name of the account that owns the server.
    using CallDone = std::function<void(int httpStatus, const QByteArray& body, std::optional<LanguageModelErrorCode> failure)>;

    void startProbe();
    void probeModels(const QUrl& base, bool explicitAddress);
    // Picks the first of the listed models that can chat (a name is stored nowhere).
    void chooseChatModel(const QUrl& base, const QStringList& models, qsizetype index);
    // `chosen`: the model was picked because the settings name none.
    void probeContextSize(const QUrl& base, const QString& model, bool chosen);
    void finishProbe(LanguageModelAvailability result);
    void send(const QUrl& url, const QByteArray* body, Duration timeout, CallDone done);

    SettingsStore& settings_;
    Scheduler& scheduler_;
    Timeouts timeouts_;
    QNetworkAccessManager network_;
    LanguageModelAvailability availability_ = LanguageModelAvailability::unavailable(UnavailableReason::other);
    QUrl base_;
    QString model_;
    int contextSize_ = defaultContextSize;
    bool probing_ = false;
    std::vector<std::pair<QPointer<QObject>, std::pair<bool, std::function<void()>>>> waiters_;
    std::list<std::unique_ptr<Call>> calls_;
};

}  // namespace murmo::llm
