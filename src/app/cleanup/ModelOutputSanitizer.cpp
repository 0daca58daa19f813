#include "app/cleanup/ModelOutputSanitizer.h"

#include "app/cleanup/RuleBasedCleanup.h"
#include "app/cleanup/TextUnits.h"
#include "core/Graphemes.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace murmo::cleanup {

namespace {

const IcuRegex& preamblePattern()
{
    static const IcuRegex pattern(QStringLiteral(
        "(?is)^\\s*(?:sure[,!\\s]*)?(?:(?:here(?:'s| is)|this is)\\s+)?(?:(?:the|your)\\s+)?(?:cleaned|revised)\\s+"
        "(?:transcription|transcript|text|version)\\s*:?\\s*"));
    return pattern;
}

const IcuRegex& titleLabelPattern()
{
    static const IcuRegex pattern(QStringLiteral("(?i)^\\s*(?:note\\s+)?title\\s*:?\\s*"));
    return pattern;
}

const IcuRegex& trailingPunctuationPattern()
{
    static const IcuRegex pattern(QStringLiteral("[\\s.!?:;,\\-]+$"));
    return pattern;
}

const IcuRegex& whitespaceRun()
{
    static const IcuRegex pattern(QStringLiteral("\\s+"));
    return pattern;
}

const IcuRegex& fillerWord()
{
    static const IcuRegex pattern(QStringLiteral("^(?:u+m+|u+h+|e+r+m+|h+m+|m{2,})$"));
    return pattern;
}

QString removeFence(const QString& text)
{
    if (text.startsWith(QLatin1String("```")) && text.endsWith(QLatin1String("```")) && graphemeCount(text) > 6)
        return text.mid(3, text.size() - 6).trimmed();
    return text;
}

bool isQuotedBy(const QString& text, QChar quote) { return text.startsWith(quote) && text.endsWith(quote); }

bool isQuoted(const QString& text) { return isQuotedBy(text, u'"') || isQuotedBy(text, u'\''); }

QString unquoteOnce(const QString& text) { return text.size() < 2 ? QString() : text.mid(1, text.size() - 2).trimmed(); }

QHash<QString, int> countWords(const QStringList& words)
{
    QHash<QString, int> counts;
    for (const QString& word : words)
        ++counts[word];
    return counts;
}

}  // namespace

QStringList splitIntoChunks(const QString& text, int maximumLength)
{
    if (graphemeCount(text) <= maximumLength)
        return {text};
    QStringList chunks;
    QString current;
    int currentLength = 0;
    for (const QString& word : splitWords(text)) {
        const int length = graphemeCount(word);
        if (current.isEmpty()) {
            current = word;
            currentLength = length;
        } else if (currentLength + 1 + length <= maximumLength) {
            current += u' ';
            current += word;
            currentLength += 1 + length;
        } else {
            chunks.push_back(current);
            current = word;
            currentLength = length;
        }
    }
    if (!current.isEmpty())
        chunks.push_back(current);
    return chunks;
}

int titleChunkLimit(int contextSize) { return std::min(std::max(3 * contextSize, 2200), 6000); }

QStringList comparableWords(const QString& text)
{
    QString spaced;
    const QString lower = text.toLower();
    spaced.reserve(lower.size());
    for (const char32_t c : lower.toUcs4()) {
        if (c == U'\'' || c == U'\u2019')
            continue;
        if (QChar::isLetterOrNumber(c)) {
            if (QChar::requiresSurrogates(c)) {
                spaced += QChar(QChar::highSurrogate(c));
                spaced += QChar(QChar::lowSurrogate(c));
            } else {
                spaced += QChar(static_cast<char16_t>(c));
            }
        } else {
            spaced += u' ';
        }
    }
    return splitWords(spaced);
}

bool containsOnlySourceWords(const QString& candidate, const QString& source)
{
    QHash<QString, int> available = countWords(comparableWords(source));
    for (const QString& word : comparableWords(candidate)) {
        auto it = available.find(word);
        if (it == available.end() || it.value() <= 0)
            return false;
        --it.value();
    }
    return true;
}

bool keepsSourceWords(const QString& candidate, const QString& source)
{
    const QStringList words = comparableWords(source);
    std::vector<bool> optional(words.size(), false);
    for (const RestartedPhrase& phrase : findRestartedPhrases(words))
        std::fill(optional.begin() + phrase.start, optional.begin() + phrase.start + phrase.length, true);
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (fillerWord().search(words[i]) || (i > 0 && words[i] == words[i - 1]))
            optional[i] = true;
    }
    QHash<QString, int> present = countWords(comparableWords(candidate));
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (optional[i])
            continue;
        auto it = present.find(words[i]);
        if (it == present.end() || it.value() <= 0)
            return false;
        --it.value();
    }
    return true;
}

QString sanitizeCleanupOutput(const QString& output, const QString& source, const QString& languageIdentifier)
{
    QString candidate = output.trimmed();
    if (candidate.isEmpty())
        return source;
    candidate = removeFence(candidate);
    if (isQuoted(candidate))
        candidate = unquoteOnce(candidate);

    const QString lowerSource = source.toLower();
    if (!lowerSource.contains(QLatin1String("cleaned transcription"))
        && !lowerSource.contains(QLatin1String("here is the cleaned"))) {
        int start = 0;
        int end = 0;
        if (preamblePattern().find(candidate, 0, &start, &end) && start == 0) {
            const QString stripped = candidate.mid(end).trimmed();
            if (!stripped.isEmpty() && graphemeCount(stripped) < graphemeCount(candidate))
                candidate = stripped;
        }
    }

    if (containsOnlySourceWords(candidate, source) && keepsSourceWords(candidate, source))
        return candidate.isEmpty() ? source : candidate;
    return fallbackCleanup(source, languageIdentifier);
}

QString sanitizeTitle(const QString& output)
{
    QString title = output.trimmed();
    if (title.isEmpty())
        return {};
    title = removeFence(title);

    QString firstLine;
    for (const QString& line : title.split(QRegularExpression(QStringLiteral("\\r\\n|[\\n\\r\\x{2028}\\x{2029}\\x{85}\\v\\f]")))) {
        if (!line.trimmed().isEmpty()) {
            firstLine = line.trimmed();
            break;
        }
    }
    title = titleLabelPattern().replaceAll(firstLine, QString()).trimmed();
    while (!title.isEmpty() && isQuoted(title))
        title = unquoteOnce(title);
    title = titleLabelPattern().replaceAll(title, QString()).trimmed();
    title = trailingPunctuationPattern().replaceAll(title, QString()).trimmed();
    title = whitespaceRun().replaceAll(title, QStringLiteral(" "));

    QStringList taken;
    int length = 0;
    for (const QString& word : splitWords(title)) {
        const int wordLength = graphemeCount(word);
        const int next = taken.isEmpty() ? wordLength : length + 1 + wordLength;
        if (taken.size() >= 4 || next > 36)
            break;
        taken.push_back(word);
        length = next;
    }
    return taken.join(u' ');
}

}  // namespace murmo::cleanup
