#include "app/cleanup/TextCleanupManager.h"

#include "app/cleanup/CleanupTexts.h"
#include "app/cleanup/ModelOutputSanitizer.h"
#include "app/cleanup/RuleBasedCleanup.h"
#include "speech/RecognitionLanguageCatalog.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QRegularExpression>

namespace murmo {

namespace {

QString joinLines(std::initializer_list<const char*> lines)
{
    QStringList joined;
    for (const char* line : lines)
        joined.push_back(QString::fromUtf8(line));
    return joined.join(u'\n');
}

// The name the prompts give the note's language, so the answer is not translated into English.
QString outputLanguageName(const QString& languageIdentifier)
{
    const std::optional<QString> code = RecognitionLanguageCatalog::whisperLanguageCode(languageIdentifier);
    if (code && *code == QString(languageIdentifier).replace(u'_', u'-').toLower())
        return RecognitionLanguageCatalog::whisperLanguageDisplayName(*code);
    return RecognitionLanguageCatalog::localeDisplayName(languageIdentifier).value_or(languageIdentifier);
}

// Calls `done` unless the caller's context object went away meanwhile.
struct Delivery {
    QPointer<QObject> context;
    bool hasContext = false;
    TextCleanupManager::TextCompletion done;

    void operator()(const TextCleanupManager::TextResult& result) const
    {
        if (!hasContext || context)
            done(result);
    }
};

}  // namespace

struct TextCleanupManager::CleanupRun {
    QString language;
    QStringList chunks;
    QStringList results;
    Delivery deliver;
};

struct TextCleanupManager::TitleRun {
    QString language;
    QString outputLanguage;
    QStringList chunks;
    QStringList summaries;
    Delivery deliver;
};

TextCleanupManager::TextCleanupManager(std::shared_ptr<llm::LanguageModel> model, QObject* parent)
    : QObject(parent),
      model_(std::move(model)),
      availability_(AvailabilityState::unavailable(texts::checkingAvailability()))
{
    connect(model_.get(), &llm::LanguageModel::availabilityChanged, this, &TextCleanupManager::assignFromModel);
    refreshAvailability();
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                refreshAvailability();
        });
    }
}

TextCleanupManager::~TextCleanupManager() = default;

QString TextCleanupManager::cleanupInstructions()
{
    static const QString instructions = joinLines({
        "You clean up raw speech-to-text dictation.",
        "- Fix capitalization and punctuation.",
        "- Remove filler words when they do not change meaning.",
        "- Keep the user's meaning, wording, and tone intact.",
        "- Do not add, replace, or infer words that were not present in the raw transcription.",
        "- Do not add new facts or extra commentary.",
        "- Return only the cleaned transcription.",
    });
    return instructions;
}

QString TextCleanupManager::titleInstructions()
{
    static const QString instructions = joinLines({
        "You create concise note titles from dictated note content.",
        "- Return only the title.",
        "- Write the title in the requested output language.",
        "- Do not translate the title into English unless English is the requested output language.",
        "- Use 2 to 4 words.",
        "- Keep the title under 36 characters.",
        "- Do not use quotes, markdown, trailing punctuation, or labels.",
        "- Do not invent facts.",
        "- Base the title on a quick summary of the note.",
    });
    return instructions;
}

QString TextCleanupManager::titleSummaryInstructions()
{
    static const QString instructions = joinLines({
        "You summarize note sections for title generation.",
        "- Return one concise sentence.",
        "- Write the summary in the requested output language.",
        "- Do not translate the summary into English unless English is the requested output language.",
        "- Preserve only the main topic and intent.",
        "- Do not add new facts or commentary.",
    });
    return instructions;
}

void TextCleanupManager::assignFromModel()
{
    std::vector<llm::Language> languages = model_->supportedLanguages();
    if (languages != supportedLanguages_) {
        supportedLanguages_ = std::move(languages);
        emit supportedLanguagesChanged();
    }
    const llm::LanguageModelAvailability state = model_->availability();
    const AvailabilityState next =
        state.available ? AvailabilityState::available() : AvailabilityState::unavailable(texts::languageModelUnavailable(state));
    const QString chosen = state.available ? state.detail : QString();
    noLocalModel_ = !state.available && state.reason == llm::UnavailableReason::notConfigured;
    if (next != availability_ || chosen != chosenModel_) {
        availability_ = next;
        chosenModel_ = chosen;
        emit availabilityChanged();
    }
}

void TextCleanupManager::refreshAvailability()
{
    assignFromModel();
    model_->refresh(this, {});
}

void TextCleanupManager::refreshThen(std::function<void()> next)
{
    assignFromModel();
    model_->refresh(this, [this, next = std::move(next)] {
        assignFromModel();
        next();
    });
}

bool isLanguageSupported(const QString& languageIdentifier, const std::vector<llm::Language>& languages)
{
    const llm::Language wanted = llm::Language::fromIdentifier(languageIdentifier);
    for (const llm::Language& language : languages) {
        if (language == wanted || language.languageCode == wanted.languageCode)
            return true;
    }
    return false;
}

bool TextCleanupManager::canCleanUp(const QString& languageIdentifier) const
{
    return availability_.isAvailable() && isLanguageSupported(languageIdentifier, supportedLanguages_);
}

std::optional<QString> TextCleanupManager::chosenModelNote() const
{
    if (chosenModel_.isEmpty())
        return std::nullopt;
    return texts::chosenModel(chosenModel_);
}

std::optional<QString> TextCleanupManager::unavailableMessage(const QString& languageIdentifier) const
{
    if (!availability_.isAvailable())
        return availability_.reason;
    if (isLanguageSupported(languageIdentifier, supportedLanguages_))
        return std::nullopt;
    return texts::cleanupUnavailableForLanguage(
        RecognitionLanguageCatalog::localeDisplayName(languageIdentifier).value_or(languageIdentifier));
}

QString TextCleanupManager::fallbackCleanup(const QString& text, const QString& languageIdentifier)
{
    return cleanup::fallbackCleanup(text, languageIdentifier);
}

void TextCleanupManager::cleanUp(const QString& text, const QString& languageIdentifier, QObject* context,
                                 TextCompletion done)
{
    auto run = std::make_shared<CleanupRun>();
    run->language = languageIdentifier;
    run->deliver = Delivery{QPointer<QObject>(context), context != nullptr, std::move(done)};
    refreshThen([this, run, text] {
        const QString trimmed = text.trimmed();
        // No model on this computer is the usual case here, not a failure to hide: the caller
        // takes the rule-based cleanup, as after a failed request.
        if (!trimmed.isEmpty() && !availability_.isAvailable()) {
            run->deliver({{},
                          Error{QStringLiteral("LanguageModel"), static_cast<int>(llm::LanguageModelErrorCode::unavailable),
                                availability_.reason},
                          noLocalModel_});
            return;
        }
        if (trimmed.isEmpty() || !canCleanUp(run->language)) {
            run->deliver({text, std::nullopt});
            return;
        }
        run->chunks = cleanup::splitIntoChunks(trimmed, cleanupChunkLength);
        cleanNextChunk(run);
    });
}

void TextCleanupManager::cleanNextChunk(const std::shared_ptr<CleanupRun>& run)
{
    if (run->results.size() == run->chunks.size()) {
        run->deliver({run->results.join(u'\n'), std::nullopt});
        return;
    }
    const QString chunk = run->chunks.at(run->results.size());
    const QString prompt = QStringLiteral("Locale: ") + run->language + QStringLiteral("\n\nRaw transcription:\n") + chunk;
    llm::LanguageModelSession session(*model_, cleanupInstructions());
    session.respond(prompt, llm::GenerationOptions{}, this, [this, run, chunk](const llm::LanguageModelResponse& response) {
        if (response.error) {
            run->deliver({{}, response.error});
            return;
        }
        const QString candidate = cleanup::sanitizeCleanupOutput(response.content, chunk, run->language);
        run->results.push_back(!candidate.isEmpty() && candidate != chunk ? candidate
                                                                          : cleanup::fallbackCleanup(chunk, run->language));
        cleanNextChunk(run);
    });
}

void TextCleanupManager::generateTitle(const QString& text, const QString& languageIdentifier, QObject* context,
                                       TextCompletion done)
{
    auto run = std::make_shared<TitleRun>();
    run->language = languageIdentifier;
    run->deliver = Delivery{QPointer<QObject>(context), context != nullptr, std::move(done)};
    refreshThen([this, run, text] {
        const QString trimmed = text.trimmed();
        if (trimmed.isEmpty() || !canCleanUp(run->language)) {
            run->deliver({QString(), std::nullopt});
            return;
        }
        run->chunks = cleanup::splitIntoChunks(trimmed, cleanup::titleChunkLimit(model_->contextSize()));
        run->outputLanguage = outputLanguageName(run->language);
        if (run->chunks.size() == 1) {
            requestTitle(run, trimmed);
            return;
        }
        summarizeNextChunk(run);
    });
}

void TextCleanupManager::summarizeNextChunk(const std::shared_ptr<TitleRun>& run)
{
    // The summaries list holds one entry per chunk asked so far (empty ones included) until all
    // are in.
    if (run->summaries.size() == run->chunks.size()) {
        QStringList made;
        for (const QString& summary : std::as_const(run->summaries)) {
            if (!summary.isEmpty())
                made.push_back(summary);
        }
        requestTitle(run, made.isEmpty() ? run->chunks.mid(0, 2).join(u'\n') : made.join(u'\n'));
        return;
    }
    const QString chunk = run->chunks.at(run->summaries.size());
    const QString prompt = QStringLiteral("Output language: ") + run->outputLanguage + QStringLiteral(" (") + run->language
                           + QStringLiteral(")\n\nNote section:\n") + chunk;
    llm::LanguageModelSession session(*model_, titleSummaryInstructions());
    session.respond(prompt, llm::GenerationOptions{}, this, [this, run](const llm::LanguageModelResponse& response) {
        if (response.error) {
            run->deliver({{}, response.error});
            return;
        }
        static const QRegularExpression whitespace(QStringLiteral("\\s+"));
        run->summaries.push_back(response.content.trimmed().replace(whitespace, QStringLiteral(" ")));
        summarizeNextChunk(run);
    });
}

void TextCleanupManager::requestTitle(const std::shared_ptr<TitleRun>& run, const QString& content)
{
    const QString prompt = QStringLiteral("Output language: ") + run->outputLanguage + QStringLiteral(" (") + run->language
                           + QStringLiteral(")\n\nNote content or summaries:\n") + content;
    llm::LanguageModelSession session(*model_, titleInstructions());
    session.respond(prompt, llm::GenerationOptions{}, this, [run](const llm::LanguageModelResponse& response) {
        if (response.error) {
            run->deliver({{}, response.error});
            return;
        }
        run->deliver({cleanup::sanitizeTitle(response.content), std::nullopt});
    });
}

}  // namespace murmo
