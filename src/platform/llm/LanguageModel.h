#pragma once

#include "core/Error.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace murmo {
class Scheduler;
class SettingsStore;
}

namespace murmo::llm {

// Why the language model cannot be used right now.
enum class UnavailableReason {
    // No address is stored and nothing answers at the default local address.
    notConfigured,
    // The stored address does not answer (nothing listens, or it timed out).
    unreachable,
    // The stored address is not on this computer; it is never contacted.
    addressRefused,
    // The stored address is not an http(s) address at all.
    addressInvalid,
    // The server at the address belongs to another user of this computer (detail: the account);
    // no text is sent to it.
    otherUsersServer,
    // The server lists models, but none that can chat (only embedding models, for instance).
    noChatModel,
    // The server answers but has no model loaded, or not the one that was asked for.
    modelNotLoaded,
    // The server answers but refuses the request or does not speak the chat-completions protocol.
    endpointRefused,
    // Not known yet (before the first probe finished), or a backend that is not built in.
    other,
};

struct LanguageModelAvailability {
    bool available = false;
    UnavailableReason reason = UnavailableReason::other;
    // For the reasons that concern one address or one model: that address or model name. When
    // available: the model chosen because the settings name none (empty when one is named).
    QString detail;

    static LanguageModelAvailability makeAvailable(QString chosenModel = {})
    {
        return {true, UnavailableReason::other, std::move(chosenModel)};
    }
    static LanguageModelAvailability unavailable(UnavailableReason reason, QString detail = {})
    {
        return {false, reason, std::move(detail)};
    }
    bool operator==(const LanguageModelAvailability&) const = default;
};

// A language as a model supports it: language code, optional script and region ("en", "zh-Hant",
// "pt-BR"). Two languages with the same code are the same language for cleanup.
struct Language {
    QString languageCode;
    QString script;
    QString region;

    // From a locale identifier ("en-US", "en_US", "zh-Hant-TW"); the code lower-cased.
    static Language fromIdentifier(const QString& identifier);
    bool operator==(const Language&) const = default;
};

// What a request may ask of the generation; unset fields leave the server's own defaults.
struct GenerationOptions {
    std::optional<double> temperature;
    std::optional<int> maximumResponseTokens;
};

// The reply to one request: the response content, or the error that ended it.
struct LanguageModelResponse {
    QString content;
    std::optional<Error> error;
};

// Error codes of the "LanguageModel" domain.
enum class LanguageModelErrorCode {
    unavailable = 1,
    timedOut = 2,
    refused = 3,
    connectionFailed = 4,
    invalidResponse = 5,
    // The server listening at the address belongs to another user; nothing was sent.
    otherUsersServer = 6,
};

// A language model on this computer. Everything runs on the main thread; completions are called
// on the main thread, never from inside the call that started the work, and not at all once the
// context object given with the request is gone.
class LanguageModel : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void(const LanguageModelResponse& response)>;

    explicit LanguageModel(QObject* parent = nullptr) : QObject(parent) {}

    // The last known availability (no I/O).
    virtual LanguageModelAvailability availability() const = 0;
    // Checks the model again (one probe at a time; a refresh while one runs joins it) and calls
    // done, if given, once availability() holds the result.
    virtual void refresh(QObject* context, std::function<void()> done) = 0;
    virtual std::vector<Language> supportedLanguages() const = 0;
    // The context size in tokens: the model's own where its server says so, else a conservative
    // default.
    virtual int contextSize() const = 0;
    // One request on a fresh conversation: the instructions, then the prompt.
    virtual void respond(const QString& instructions, const QString& prompt, const GenerationOptions& options,
                         QObject* context, Completion done) = 0;
    // Asks the server to load the model ahead of a request; the outcome is not reported.
    virtual void prewarm(const QString& instructions) = 0;

signals:
    // Emitted after availability() or supportedLanguages() changed.
    void availabilityChanged();
};

// One conversation with a model: its instructions and the model, as each request starts one.
class LanguageModelSession {
public:
    LanguageModelSession(LanguageModel& model, QString instructions)
        : model_(&model), instructions_(std::move(instructions))
    {
    }
    void respond(const QString& prompt, const GenerationOptions& options, QObject* context,
                 LanguageModel::Completion done)
    {
        model_->respond(instructions_, prompt, options, context, std::move(done));
    }
    void prewarm() { model_->prewarm(instructions_); }

private:
    QPointer<LanguageModel> model_;
    QString instructions_;
};

// A model that is never available, for the reason it was made with; requests fail at once.
class UnavailableLanguageModel final : public LanguageModel {
    Q_OBJECT
public:
    explicit UnavailableLanguageModel(LanguageModelAvailability why, QObject* parent = nullptr);
    LanguageModelAvailability availability() const override { return why_; }
    void refresh(QObject* context, std::function<void()> done) override;
    std::vector<Language> supportedLanguages() const override { return {}; }
    int contextSize() const override;
    void respond(const QString& instructions, const QString& prompt, const GenerationOptions& options,
                 QObject* context, Completion done) override;
    void prewarm(const QString&) override {}

private:
    LanguageModelAvailability why_;
};

// Ollama's own default address, tried when no address is stored.
QUrl defaultLocalAddress();
// The context size assumed when the server does not tell it.
constexpr int defaultContextSize = 2048;
// Languages assumed to be handled well by a current instruction model.
QStringList builtInLanguageCodes();

// True for 127.0.0.0/8, ::1 (also IPv4-mapped loopback) and the name "localhost" (which is
// looked up in the hosts file only; "localhost." and other names would reach a name server).
bool isLoopbackHost(const QString& host);
// An address as stored ("127.0.0.1:8080", "http://localhost:11434/v1/") as the base every
// endpoint path is appended to ("http://127.0.0.1:8080"); nothing, with the reason
// (addressInvalid or addressRefused), when it is not an http(s) address on this computer.
std::optional<QUrl> endpointBase(const QString& stored, UnavailableReason* problem = nullptr);

// A reply without the reasoning a model shows before its answer (<think>…</think>); a block that
// is never closed runs to the end.
QString withoutReasoning(const QString& content);

// The model for these settings: MURMO_LLM=none forces the unavailable model; otherwise the
// local endpoint. Timeouts run on `scheduler`.
std::unique_ptr<LanguageModel> createSystemLanguageModel(SettingsStore& settings, Scheduler& scheduler,
                                                         QObject* parent = nullptr);

}  // namespace murmo::llm
