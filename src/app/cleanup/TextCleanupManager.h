#pragma once

#include "core/Error.h"
#include "platform/llm/LanguageModel.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace murmo {

// Tidies dictated text with the local language model (capitalisation, punctuation, fillers;
// never new words, never lost words) and makes note titles with it. Whatever the model answers
// is held against the raw text; an unusable answer gives way to the rule-based cleanup.
// Main thread only. Several cleanups and titles may run at once; each request is a fresh
// conversation carrying only the instructions and one prompt.
class TextCleanupManager final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAvailable READ isAvailable NOTIFY availabilityChanged)
    Q_PROPERTY(QString availabilityReason READ availabilityReason NOTIFY availabilityChanged)
public:
    // Whether the model can be used, or why not (the reason is shown to the user).
    struct AvailabilityState {
        enum class Kind { unavailable, available };
        Kind kind = Kind::unavailable;
        QString reason;

        static AvailabilityState available() { return {Kind::available, {}}; }
        static AvailabilityState unavailable(QString reason) { return {Kind::unavailable, std::move(reason)}; }
        bool isAvailable() const { return kind == Kind::available; }
        bool operator==(const AvailabilityState&) const = default;
    };

    // The outcome of a cleanup or a title: the text, or the model's error. `noLocalModel`: the
    // error is that no language model is set up on this computer (no address stored, nothing at
    // the default one), the usual case, where the rule-based cleanup is the designed path.
    struct TextResult {
        QString text;
        std::optional<Error> error;
        bool noLocalModel = false;
    };
    using TextCompletion = std::function<void(const TextResult& result)>;

    explicit TextCleanupManager(std::shared_ptr<llm::LanguageModel> model, QObject* parent = nullptr);
    ~TextCleanupManager() override;

    AvailabilityState availability() const { return availability_; }
    bool isAvailable() const { return availability_.isAvailable(); }
    QString availabilityReason() const { return availability_.reason; }
    const std::vector<llm::Language>& supportedLanguages() const { return supportedLanguages_; }
    llm::LanguageModel& model() const { return *model_; }

    static QString cleanupInstructions();
    static QString titleInstructions();
    static QString titleSummaryInstructions();

    // Takes the model's last known state at once and asks the model to check again; the
    // published values follow when that check ends.
    void refreshAvailability();
    bool canCleanUp(const QString& languageIdentifier) const;
    // Which model serves, when the settings name none and the model layer picked one.
    std::optional<QString> chosenModelNote() const;
    // Why cleanup cannot run for the language, or nothing when it can.
    std::optional<QString> unavailableMessage(const QString& languageIdentifier) const;

    // Cleans the text in chunks of at most 2,200 characters. The text comes back unchanged
    // (untrimmed, no error) when it is blank, or the model does not serve the language; a model
    // that cannot be used at all, or a model error, ends the cleanup with an error, and the
    // caller then takes the rule-based cleanup. `done` runs on the main thread, later,
    // unless `context` (when given) is gone by then.
    void cleanUp(const QString& text, const QString& languageIdentifier, QObject* context, TextCompletion done);
    // A title of at most four words in the note's language, or "" when none could be made; a
    // long note is summarised section by section first.
    void generateTitle(const QString& text, const QString& languageIdentifier, QObject* context, TextCompletion done);

    // The rule-based cleanup; needs no model and never fails.
    static QString fallbackCleanup(const QString& text, const QString& languageIdentifier);

    static constexpr int cleanupChunkLength = 2200;

signals:
    void availabilityChanged();
    void supportedLanguagesChanged();

private:
    struct CleanupRun;
    struct TitleRun;

    void assignFromModel();
    void refreshThen(std::function<void()> next);
    void cleanNextChunk(const std::shared_ptr<CleanupRun>& run);
    void summarizeNextChunk(const std::shared_ptr<TitleRun>& run);
    void requestTitle(const std::shared_ptr<TitleRun>& run, const QString& content);

    std::shared_ptr<llm::LanguageModel> model_;
    AvailabilityState availability_;
    bool noLocalModel_ = false;
    QString chosenModel_;
    std::vector<llm::Language> supportedLanguages_;
};

// Whether the language of the identifier is among the languages (same language, or the same
// language code).
bool isLanguageSupported(const QString& languageIdentifier, const std::vector<llm::Language>& languages);

}  // namespace murmo
