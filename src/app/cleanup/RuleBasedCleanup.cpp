#include "app/cleanup/RuleBasedCleanup.h"

#include "app/cleanup/TextUnits.h"
#include "core/Graphemes.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace murmo::cleanup {

namespace {

// A filler and the commas or trailing dots it leaves behind ("Um, hello", "uh... so").
const IcuRegex& fillerPattern()
{
    static const IcuRegex pattern(QStringLiteral("(?i)\\b(?:um+|uh+)\\b(?:,|\\x{2026}|\\.{2,})*"));
    return pattern;
}

const IcuRegex& whitespaceRun()
{
    static const IcuRegex pattern(QStringLiteral("\\s+"));
    return pattern;
}

const IcuRegex& repeatedItsBeforeTheYear()
{
    static const IcuRegex pattern(
        QStringLiteral("\\b(?:It\\s+)+(?:\\bis\\s+)?(?:\\bIt's\\s+)+(?:\\bis\\s+)*(?:\\bIt's\\s+)*(?=\\bthe\\s+year\\b)"), true);
    return pattern;
}

const IcuRegex& runOnQuestion()
{
    static const IcuRegex pattern(QStringLiteral(
        "([a-z0-9])\\s+(Does that|Do you|Can you|Could you|Would you|Should we|Is that|Are you|What do|When do|Where "
        "do|Why do|How do)\\b"));
    return pattern;
}

const IcuRegex& spaceBeforePunctuation()
{
    static const IcuRegex pattern(QStringLiteral("\\s+([,.!?;:])"));
    return pattern;
}

const IcuRegex& doubleSpace()
{
    static const IcuRegex pattern(QStringLiteral("\\s{2,}"));
    return pattern;
}

bool isClosingPunctuation(QChar c)
{
    return c == u'.' || c == u'!' || c == u'?' || c == u';' || c == u':' || c == u',';
}

// Drops every filler with the commas after it. A comma that stood before a filler goes too when
// nothing but punctuation or the end follows ("hello, um." becomes "hello."), so no lone comma
// is left where the filler was.
QString removeFillers(const QString& text)
{
    QString out;
    out.reserve(text.size());
    int from = 0;
    int start = 0;
    int end = 0;
    while (fillerPattern().find(text, from, &start, &end)) {
        out += QStringView(text).mid(from, start - from);
        int next = end;
        while (next < text.size() && text.at(next).isSpace())
            ++next;
        if (next >= text.size() || isClosingPunctuation(text.at(next))) {
            qsizetype back = out.size();
            while (back > 0 && out.at(back - 1).isSpace())
                --back;
            if (back > 0 && out.at(back - 1) == u',')
                out.truncate(back - 1);
        }
        from = end;
        if (end == start)
            ++from;
    }
    out += QStringView(text).mid(from);
    return out;
}

QString upperCasedFirst(const QString& text, const QString& languageIdentifier)
{
    const QString first = firstGrapheme(text);
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(QString(languageIdentifier).trimmed().replace(u'_', u'-').toStdString(), status);
    if (U_FAILURE(status))
        locale = icu::Locale::getRoot();
    icu::UnicodeString upper(reinterpret_cast<const UChar*>(first.utf16()), static_cast<int32_t>(first.size()));
    upper.toUpper(locale);
    return QString(reinterpret_cast<const QChar*>(upper.getBuffer()), upper.length()) + text.mid(first.size());
}

}  // namespace

QString normalizedToken(const QString& word)
{
    QString token;
    const QString lower = word.toLower();
    token.reserve(lower.size());
    for (const char32_t c : lower.toUcs4()) {
        if (QChar::isLetterOrNumber(c)) {
            if (QChar::requiresSurrogates(c)) {
                token += QChar(QChar::highSurrogate(c));
                token += QChar(QChar::lowSurrogate(c));
            } else {
                token += QChar(static_cast<char16_t>(c));
            }
        }
    }
    return token;
}

bool isSmallWord(const QString& normalized)
{
    static const QStringList small{QStringLiteral("i"),   QStringLiteral("im"),  QStringLiteral("it"),
                                   QStringLiteral("its"), QStringLiteral("is"),  QStringLiteral("the"),
                                   QStringLiteral("a"),   QStringLiteral("and"), QStringLiteral("so"),
                                   QStringLiteral("this")};
    return small.contains(normalized);
}

QString removeRepeatedSmallWords(const QString& text)
{
    const QStringList words = splitWords(text);
    if (words.size() < 2)
        return text;
    QStringList kept;
    QString lastToken;
    for (const QString& word : words) {
        const QString token = normalizedToken(word);
        if (!kept.isEmpty() && token == lastToken && isSmallWord(token))
            continue;
        kept.push_back(word);
        lastToken = token;
    }
    return kept.join(u' ');
}

std::vector<RestartedPhrase> findRestartedPhrases(const QStringList& words)
{
    std::vector<RestartedPhrase> found;
    const int n = static_cast<int>(words.size());
    if (n < 8)
        return found;
    std::vector<QString> tokens;
    tokens.reserve(n);
    for (const QString& word : words)
        tokens.push_back(normalizedToken(word));

    int i = 0;
    while (i < n) {
        bool dropped = false;
        if (i + 4 < n && tokens[i] != QLatin1String("it") && tokens[i] != QLatin1String("its")) {
            const int longest = std::min(24, n - 1 - i);
            for (int length = 4; length <= longest; ++length) {
                // The phrase counts as restarted only when all of it is said again word for word:
                // a repeat of its first words alone would drop the words said in between, and
                // words that merely begin alike ("present", "presentation") are different words.
                int m = 0;
                while (m < length && i + length + m < n) {
                    const QString& a = tokens[i + m];
                    const QString& b = tokens[i + length + m];
                    if (a.isEmpty() || b.isEmpty() || a != b)
                        break;
                    ++m;
                }
                if (m == length) {
                    found.push_back({i, length});
                    i += length;
                    dropped = true;
                    break;
                }
            }
        }
        if (!dropped)
            ++i;
    }
    return found;
}

QString removeRepeatedPhrases(const QString& text)
{
    const QStringList words = splitWords(text);
    const std::vector<RestartedPhrase> phrases = findRestartedPhrases(words);
    if (phrases.empty())
        return words.size() < 8 ? text : words.join(u' ');
    QStringList out;
    int next = 0;
    for (const RestartedPhrase& phrase : phrases) {
        for (int i = next; i < phrase.start; ++i)
            out.push_back(words[i]);
        next = phrase.start + phrase.length;
    }
    for (int i = next; i < words.size(); ++i)
        out.push_back(words[i]);
    return out.join(u' ');
}

QString fallbackCleanup(const QString& text, const QString& languageIdentifier)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return text;
    QString cleaned = whitespaceRun().replaceAll(trimmed, QStringLiteral(" "));
    cleaned = removeFillers(cleaned);
    cleaned = removeRepeatedSmallWords(cleaned);
    cleaned = repeatedItsBeforeTheYear().replaceAll(cleaned, QStringLiteral("It's "));
    cleaned = removeRepeatedPhrases(cleaned);
    cleaned = runOnQuestion().replaceAll(cleaned, QStringLiteral("$1. $2"));
    cleaned = spaceBeforePunctuation().replaceAll(cleaned, QStringLiteral("$1"));
    cleaned = doubleSpace().replaceAll(cleaned, QStringLiteral(" "));
    cleaned = cleaned.trimmed();
    if (cleaned.isEmpty())
        return trimmed;
    cleaned = upperCasedFirst(cleaned, languageIdentifier);
    const QChar last = cleaned.back();
    if (last != u'.' && last != u'!' && last != u'?')
        cleaned += u'.';
    return cleaned;
}

}  // namespace murmo::cleanup
