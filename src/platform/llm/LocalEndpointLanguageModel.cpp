#include "platform/llm/LocalEndpointLanguageModel.h"

#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "platform/llm/LanguageModelTexts.h"
#include "platform/llm/LoopbackServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace murmo::llm {

struct LocalEndpointLanguageModel::Call {
    QNetworkReply* reply = nullptr;
    DelayedWork timeout;
    bool timedOut = false;
    bool tooLarge = false;
};

namespace {

Error makeError(LanguageModelErrorCode code, const QString& description)
{
    return Error{QStringLiteral("LanguageModel"), static_cast<int>(code), description};
}

QUrl withPath(QUrl base, const QString& suffix)
{
    base.setPath(base.path() + suffix);
    return base;
}

// The message an OpenAI-compatible server puts in an error body ({"error": {"message": ...}}
// or {"error": "..."}), limited so a long page never lands in a sentence.
QString serverMessage(const QByteArray& body)
{
    const QJsonObject root = QJsonDocument::fromJson(body).object();
    QString message;
    const QJsonValue error = root.value(QLatin1String("error"));
    if (error.isObject())
        message = error.toObject().value(QLatin1String("message")).toString();
    else if (error.isString())
        message = error.toString();
    message = message.simplified();
    if (message.size() > 200)
        message = message.left(200) + QChar(0x2026);
    return message;
}

std::optional<int> contextSizeFromProps(const QByteArray& body)
{
    const QJsonObject root = QJsonDocument::fromJson(body).object();
    for (const QJsonValue& value : {root.value(QLatin1String("default_generation_settings")).toObject().value(QLatin1String("n_ctx")),
                                    root.value(QLatin1String("n_ctx"))}) {
        const int size = value.toInt(0);
        if (size > 0)
            return size;
    }
    return std::nullopt;
}

}  // namespace

LocalEndpointLanguageModel::LocalEndpointLanguageModel(SettingsStore& settings, Scheduler& scheduler, Timeouts timeouts,
                                                       QObject* parent)
    : LanguageModel(parent), settings_(settings), scheduler_(scheduler), timeouts_(timeouts)
{
    // Dictated text goes to this computer only: never through a proxy from the environment.
    network_.setProxy(QNetworkProxy::NoProxy);
}

LocalEndpointLanguageModel::~LocalEndpointLanguageModel()
{
    for (auto& call : calls_) {
        call->timeout.cancel();
        QObject::disconnect(call->reply, nullptr, this, nullptr);
        call->reply->abort();
        delete call->reply;
    }
}

std::vector<Language> LocalEndpointLanguageModel::supportedLanguages() const
{
    QStringList codes = settings_.string(settings_keys::languageModelLanguages).split(u',', Qt::SkipEmptyParts);
    if (codes.isEmpty())
        codes = builtInLanguageCodes();
    std::vector<Language> languages;
    for (const QString& code : codes) {
        Language language = Language::fromIdentifier(code);
        if (!language.languageCode.isEmpty())
            languages.push_back(language);
    }
    return languages;
}

void LocalEndpointLanguageModel::refresh(QObject* context, std::function<void()> done)
{
    if (done)
        waiters_.push_back({QPointer<QObject>(context), {context != nullptr, std::move(done)}});
    if (probing_)
        return;
    probing_ = true;
    // Started from the event loop so that a refresh never completes inside the call.
    QMetaObject::invokeMethod(this, [this] { startProbe(); }, Qt::QueuedConnection);
}

void LocalEndpointLanguageModel::startProbe()
{
    const QString stored = settings_.string(settings_keys::languageModelAddress).trimmed();
    if (stored.isEmpty()) {
        probeModels(defaultLocalAddress(), false);
        return;
    }
    UnavailableReason problem = UnavailableReason::addressRefused;
    const std::optional<QUrl> base = endpointBase(stored, &problem);
    if (!base) {
        finishProbe(LanguageModelAvailability::unavailable(problem, stored));
        return;
    }
    probeModels(*base, true);
}

void LocalEndpointLanguageModel::probeModels(const QUrl& base, bool explicitAddress)
{
    const QString display = base.toDisplayString();
    send(withPath(base, QStringLiteral("/v1/models")), nullptr, timeouts_.probe,
         [this, base, explicitAddress, display](int status, const QByteArray& body, std::optional<LanguageModelErrorCode> failure) {
             if (failure == LanguageModelErrorCode::otherUsersServer) {
                 finishProbe(LanguageModelAvailability::unavailable(UnavailableReason::otherUsersServer,
                                                                    QString::fromUtf8(body)));
                 return;
             }
             if (failure && status == 0) {
                 finishProbe(explicitAddress
                                 ? LanguageModelAvailability::unavailable(UnavailableReason::unreachable, display)
                                 : LanguageModelAvailability::unavailable(UnavailableReason::notConfigured, display));
                 return;
             }
             if (status < 200 || status >= 300 || failure) {
                 finishProbe(LanguageModelAvailability::unavailable(UnavailableReason::endpointRefused, display));
                 return;
             }
             const QJsonDocument document = QJsonDocument::fromJson(body);
             const QJsonValue data = document.object().value(QLatin1String("data"));
             if (!data.isArray()) {
                 finishProbe(LanguageModelAvailability::unavailable(UnavailableReason::endpointRefused, display));
                 return;
             }
             QStringList models;
             for (const QJsonValue& entry : data.toArray()) {
                 const QString id = entry.toObject().value(QLatin1String("id")).toString();
                 if (!id.isEmpty())
                     models.push_back(id);
             }
             const QString wanted = settings_.string(settings_keys::languageModelName).trimmed();
             if (wanted.isEmpty()) {
                 if (models.isEmpty()) {
                     finishProbe(LanguageModelAvailability::unavailable(UnavailableReason::modelNotLoaded));
                     return;
                 }
                 chooseChatModel(base, models, 0);
                 return;
             }
             if (!models.contains(wanted)) {
                 finishProbe(LanguageModelAvailability::unavailable(UnavailableReason::modelNotLoaded, wanted));
                 return;
             }
             probeContextSize(base, wanted, false);
         });
}

void LocalEndpointLanguageModel::chooseChatModel(const QUrl& base, const QStringList& models, qsizetype index)
{
    if (index >= models.size()) {
        finishProbe(LanguageModelAvailability::unavailable(UnavailableReason::noChatModel, base.toDisplayString()));
        return;
    }
    // Ollama lists embedding models beside chat models and tells them apart by their
    // capabilities; a server without that page (llama.cpp) serves the model it was started with.
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("model"), models.at(index)}}).toJson(QJsonDocument::Compact);
    send(withPath(base, QStringLiteral("/api/show")), &body, timeouts_.probe,
         [this, base, models, index](int status, const QByteArray& reply, std::optional<LanguageModelErrorCode> failure) {
             if (failure == LanguageModelErrorCode::otherUsersServer) {
                 finishProbe(LanguageModelAvailability::unavailable(UnavailableReason::otherUsersServer,
                                                                    QString::fromUtf8(reply)));
                 return;
             }
             const QJsonValue capabilities = QJsonDocument::fromJson(reply).object().value(QLatin1String("capabilities"));
             const bool known = !failure && status >= 200 && status < 300 && capabilities.isArray();
             if (known && !capabilities.toArray().contains(QJsonValue(QStringLiteral("completion")))) {
                 chooseChatModel(base, models, index + 1);
                 return;
             }
             probeContextSize(base, models.at(index), true);
         });
}

void LocalEndpointLanguageModel::probeContextSize(const QUrl& base, const QString& model, bool chosen)
{
    // llama.cpp's server tells its context size under /props; Ollama has no such page, and the
    // trained context it reports elsewhere is not what it runs with, so the default stands.
    send(withPath(base, QStringLiteral("/props")), nullptr, timeouts_.probe,
         [this, base, model, chosen](int status, const QByteArray& body, std::optional<LanguageModelErrorCode> failure) {
             if (failure == LanguageModelErrorCode::otherUsersServer) {
                 finishProbe(LanguageModelAvailability::unavailable(UnavailableReason::otherUsersServer,
                                                                    QString::fromUtf8(body)));
                 return;
             }
             std::optional<int> size;
             if (!failure && status >= 200 && status < 300)
                 size = contextSizeFromProps(body);
             contextSize_ = size.value_or(defaultContextSize);
             base_ = base;
             model_ = model;
             finishProbe(LanguageModelAvailability::makeAvailable(chosen ? model : QString()));
         });
}

void LocalEndpointLanguageModel::finishProbe(LanguageModelAvailability result)
{
    if (!result.available) {
        base_.clear();
        model_.clear();
    }
    availability_ = std::move(result);
    probing_ = false;
    auto waiters = std::move(waiters_);
    waiters_.clear();
    emit availabilityChanged();
    for (auto& [context, entry] : waiters) {
        if (!entry.first || context)
            entry.second();
    }
}

void LocalEndpointLanguageModel::respond(const QString& instructions, const QString& prompt,
                                         const GenerationOptions& options, QObject* context, Completion done)
{
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    auto finish = [guard, hasContext, done = std::move(done)](LanguageModelResponse response) {
        if (!hasContext || guard)
            done(response);
    };
    if (!availability_.available || base_.isEmpty()) {
        QMetaObject::invokeMethod(
            this,
            [finish] { finish({{}, makeError(LanguageModelErrorCode::unavailable, texts::unavailable())}); },
            Qt::QueuedConnection);
        return;
    }

    QJsonObject request{
        {QStringLiteral("model"), model_},
        {QStringLiteral("stream"), false},
        {QStringLiteral("messages"),
         QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("system")}, {QStringLiteral("content"), instructions}},
                    QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), prompt}}}},
    };
    if (options.temperature)
        request.insert(QStringLiteral("temperature"), *options.temperature);
    if (options.maximumResponseTokens)
        request.insert(QStringLiteral("max_tokens"), *options.maximumResponseTokens);
    const QByteArray body = QJsonDocument(request).toJson(QJsonDocument::Compact);

    send(withPath(base_, QStringLiteral("/v1/chat/completions")), &body, timeouts_.request,
         [this, finish](int status, const QByteArray& reply, std::optional<LanguageModelErrorCode> failure) {
             if (failure == LanguageModelErrorCode::timedOut) {
                 finish({{}, makeError(LanguageModelErrorCode::timedOut, texts::timedOut())});
                 return;
             }
             if (failure == LanguageModelErrorCode::otherUsersServer) {
                 refresh(nullptr, {});  // the server changed hands: let the availability say so
                 finish({{}, makeError(*failure, texts::otherUsersServer(QString::fromUtf8(reply)))});
                 return;
             }
             if (failure == LanguageModelErrorCode::connectionFailed)
                 refresh(nullptr, {});  // the server went away: let the availability say so
             if (failure && status == 0) {
                 finish({{}, makeError(*failure, *failure == LanguageModelErrorCode::invalidResponse
                                                     ? texts::invalidResponse()
                                                     : texts::connectionFailed())});
                 return;
             }
             if (status < 200 || status >= 300) {
                 finish({{}, makeError(LanguageModelErrorCode::refused, texts::refused(serverMessage(reply)))});
                 return;
             }
             const QJsonValue choices = QJsonDocument::fromJson(reply).object().value(QLatin1String("choices"));
             const QJsonValue content =
                 choices.toArray().at(0).toObject().value(QLatin1String("message")).toObject().value(QLatin1String("content"));
             if (failure || !content.isString()) {
                 finish({{}, makeError(LanguageModelErrorCode::invalidResponse, texts::invalidResponse())});
                 return;
             }
             // A reasoning model's thoughts are not its answer.
             finish({withoutReasoning(content.toString()), std::nullopt});
         });
}

void LocalEndpointLanguageModel::prewarm(const QString& instructions)
{
    if (!availability_.available || base_.isEmpty())
        return;
    // One token against the instructions loads the model (Ollama loads on demand) and lets a
    // llama.cpp server keep the instructions in its prompt cache.
    const QJsonObject request{
        {QStringLiteral("model"), model_},
        {QStringLiteral("stream"), false},
        {QStringLiteral("max_tokens"), 1},
        {QStringLiteral("messages"),
         QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("system")}, {QStringLiteral("content"), instructions}}}},
    };
    const QByteArray body = QJsonDocument(request).toJson(QJsonDocument::Compact);
    send(withPath(base_, QStringLiteral("/v1/chat/completions")), &body, timeouts_.request,
         [](int, const QByteArray&, std::optional<LanguageModelErrorCode>) {});
}

void LocalEndpointLanguageModel::send(const QUrl& url, const QByteArray* body, Duration timeout, CallDone done)
{
    // Checked before every request, not only at the probe: the server may have changed hands.
    const std::optional<ServerCheck> server =
        checkLoopbackServer(url.host(), static_cast<quint16>(url.port(url.scheme() == QLatin1String("https") ? 443 : 80)),
                            LoopbackSystem::current());
    if (!server || server->foreignOwner) {
        const QByteArray account = server ? accountName(*server->foreignOwner).toUtf8() : QByteArray();
        const auto code = server ? LanguageModelErrorCode::otherUsersServer : LanguageModelErrorCode::connectionFailed;
        QMetaObject::invokeMethod(this, [done, account, code] { done(0, account, code); }, Qt::QueuedConnection);
        return;
    }
    // The literal address: a name is never handed to the resolver, which may ask the network.
    QUrl target = url;
    target.setHost(server->address.toString());
    QNetworkRequest request(target);
    // A local server that answers with a redirect could send the text elsewhere: never follow.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Accept", "application/json");
    QNetworkReply* reply;
    if (body) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        reply = network_.post(request, *body);
    } else {
        reply = network_.get(request);
    }
    auto call = std::make_unique<Call>();
    Call* raw = call.get();
    raw->reply = reply;
    calls_.push_back(std::move(call));
    raw->timeout = scheduler_.postAfter(timeout, [raw] {
        raw->timedOut = true;
        raw->reply->abort();
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [raw](qint64 received, qint64) {
        if (received > maximumResponseBytes && !raw->tooLarge) {
            raw->tooLarge = true;
            raw->reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, raw, done = std::move(done)] {
        raw->timeout.cancel();
        const int status = raw->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray received = raw->tooLarge ? QByteArray() : raw->reply->readAll();
        std::optional<LanguageModelErrorCode> failure;
        if (raw->timedOut)
            failure = LanguageModelErrorCode::timedOut;
        else if (raw->tooLarge)
            failure = LanguageModelErrorCode::invalidResponse;
        else if (raw->reply->error() != QNetworkReply::NoError && status == 0)
            failure = LanguageModelErrorCode::connectionFailed;
        const int reported = (raw->timedOut || raw->tooLarge) ? 0 : status;
        raw->reply->deleteLater();
        calls_.remove_if([raw](const std::unique_ptr<Call>& c) { return c.get() == raw; });
        done(reported, received, failure);
    });
}

}  // namespace murmo::llm
