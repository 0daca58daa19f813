#include "platform/llm/LanguageModel.h"

#include "core/Scheduler.h"
#include "core/SettingsStore.h"
#include "platform/llm/LanguageModelTexts.h"
#include "platform/llm/LocalEndpointLanguageModel.h"
#include "platform/llm/LoopbackServer.h"

#include <QMetaObject>
#include <QRegularExpression>

namespace murmo::llm {

Language Language::fromIdentifier(const QString& identifier)
{
    Language language;
    const QStringList parts = identifier.trimmed().split(QRegularExpression(QStringLiteral("[-_]")), Qt::SkipEmptyParts);
    for (int i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        if (i == 0) {
            language.languageCode = part.toLower();
        } else if (part.size() == 4 && language.script.isEmpty() && language.region.isEmpty()) {
            language.script = part.left(1).toUpper() + part.mid(1).toLower();
        } else if ((part.size() == 2 || part.size() == 3) && language.region.isEmpty()) {
            language.region = part.toUpper();
        }
    }
    return language;
}

UnavailableLanguageModel::UnavailableLanguageModel(LanguageModelAvailability why, QObject* parent)
    : LanguageModel(parent), why_(std::move(why))
{
}

void UnavailableLanguageModel::refresh(QObject* context, std::function<void()> done)
{
    if (!done)
        return;
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    QMetaObject::invokeMethod(
        this,
        [guard, hasContext, done = std::move(done)] {
            if (!hasContext || guard)
                done();
        },
        Qt::QueuedConnection);
}

int UnavailableLanguageModel::contextSize() const { return defaultContextSize; }

void UnavailableLanguageModel::respond(const QString&, const QString&, const GenerationOptions&, QObject* context,
                                       Completion done)
{
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    QMetaObject::invokeMethod(
        this,
        [guard, hasContext, done = std::move(done)] {
            if (hasContext && !guard)
                return;
            done({{}, Error{QStringLiteral("LanguageModel"), static_cast<int>(LanguageModelErrorCode::unavailable),
                            texts::unavailable()}});
        },
        Qt::QueuedConnection);
}

QUrl defaultLocalAddress() { return QUrl(QStringLiteral("http://127.0.0.1:11434")); }

QStringList builtInLanguageCodes()
{
    // The languages current open instruction models (Llama, Qwen, Gemma, Mistral) are trained
    // and evaluated on; others can be added under the languages setting.
    return {QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("fr"), QStringLiteral("es"),
            QStringLiteral("it"), QStringLiteral("pt"), QStringLiteral("nl"), QStringLiteral("sv"),
            QStringLiteral("da"), QStringLiteral("nb"), QStringLiteral("no"), QStringLiteral("fi"),
            QStringLiteral("pl"), QStringLiteral("cs"), QStringLiteral("ru"), QStringLiteral("uk"),
            QStringLiteral("tr"), QStringLiteral("el"), QStringLiteral("ro"), QStringLiteral("hu"),
            QStringLiteral("ja"), QStringLiteral("zh"), QStringLiteral("ko"), QStringLiteral("vi"),
            QStringLiteral("th"), QStringLiteral("id"), QStringLiteral("hi"), QStringLiteral("ar"),
            QStringLiteral("he")};
}

bool isLoopbackHost(const QString& host)
{
    // Port 0 asks no socket table: only whether the host is one of this computer's names.
    return checkLoopbackServer(host, 0, LoopbackSystem{}).has_value();
}

std::optional<QUrl> endpointBase(const QString& stored, UnavailableReason* problem)
{
    QString text = stored.trimmed();
    if (!text.contains(QLatin1String("://")))
        text.prepend(QStringLiteral("http://"));
    QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        if (problem)
            *problem = UnavailableReason::addressInvalid;
        return std::nullopt;
    }
    if (!isLoopbackHost(url.host())) {
        if (problem)
            *problem = UnavailableReason::addressRefused;
        return std::nullopt;
    }
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path.endsWith(QLatin1String("/v1")))
        path.chop(3);
    url.setPath(path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QString withoutReasoning(const QString& content)
{
    static const QRegularExpression open(QStringLiteral("<(think|thinking|reasoning)>"),
                                         QRegularExpression::CaseInsensitiveOption);
    QString text = content;
    // Some chat templates open the block themselves, so the reply starts inside it and shows
    // only its end.
    static const QRegularExpression leadingClose(QStringLiteral("^(?:(?!<(?:think|thinking|reasoning)>).)*?</(think|thinking|reasoning)>"),
                                                 QRegularExpression::CaseInsensitiveOption
                                                     | QRegularExpression::DotMatchesEverythingOption);
    text.remove(leadingClose);
    for (QRegularExpressionMatch match = open.match(text); match.hasMatch(); match = open.match(text)) {
        const QString close = QStringLiteral("</") + match.captured(1) + QLatin1Char('>');
        const qsizetype end = text.indexOf(close, match.capturedEnd(), Qt::CaseInsensitive);
        text.remove(match.capturedStart(), end < 0 ? text.size() : end + close.size() - match.capturedStart());
    }
    return text == content ? content : text.trimmed();
}

std::unique_ptr<LanguageModel> createSystemLanguageModel(SettingsStore& settings, Scheduler& scheduler,
                                                         QObject* parent)
{
    if (qEnvironmentVariable("MURMO_LLM") == QLatin1String("none"))
        return std::make_unique<UnavailableLanguageModel>(LanguageModelAvailability::unavailable(UnavailableReason::other),
                                                          parent);
    return std::make_unique<LocalEndpointLanguageModel>(settings, scheduler, LocalEndpointLanguageModel::Timeouts{}, parent);
}

}  // namespace murmo::llm
