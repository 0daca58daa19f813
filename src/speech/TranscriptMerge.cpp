#include "speech/TranscriptMerge.h"

#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace murmo {

namespace {

// A text as user-perceived characters. Each keeps its original spelling (the result is built
// from those) and a canonical form (NFC) used for every comparison.
struct Grapheme {
    QString original;
    QString canonical;
    char32_t first = 0;

    bool isSpace() const { return QChar::isSpace(first); }
    bool isLetterOrNumber() const { return QChar::isLetterOrNumber(first); }
    bool operator==(const Grapheme& other) const { return canonical == other.canonical; }
};

using Graphemes = std::vector<Grapheme>;

Graphemes graphemes(const QString& text)
{
    Graphemes out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end <= start)
            continue;
        Grapheme g;
        g.original = text.mid(start, end - start);
        g.canonical = g.original.normalized(QString::NormalizationForm_C);
        g.first = g.original.at(0).isHighSurrogate() && g.original.size() > 1
                      ? QChar::surrogateToUcs4(g.original.at(0), g.original.at(1))
                      : g.original.at(0).unicode();
        out.push_back(std::move(g));
        start = end;
    }
    return out;
}

QString join(const Graphemes& text, std::size_t from = 0, std::size_t to = std::string::npos)
{
    QString out;
    to = std::min(to, text.size());
    for (std::size_t i = from; i < to; ++i)
        out += text[i].original;
    return out;
}

Graphemes trimmed(const QString& text)
{
    Graphemes g = graphemes(text);
    auto first = std::find_if(g.begin(), g.end(), [](const Grapheme& c) { return !c.isSpace(); });
    auto last = std::find_if(g.rbegin(), g.rend(), [](const Grapheme& c) { return !c.isSpace(); }).base();
    if (first >= last)
        return {};
    return Graphemes(first, last);
}

bool startsWith(const Graphemes& text, const Graphemes& prefix)
{
    return prefix.size() <= text.size() && std::equal(prefix.begin(), prefix.end(), text.begin());
}

bool endsWith(const Graphemes& text, const Graphemes& suffix)
{
    return suffix.size() <= text.size() && std::equal(suffix.rbegin(), suffix.rend(), text.rbegin());
}

// Words: pieces between whitespace, in canonical spelling.
QStringList words(const Graphemes& text)
{
    QStringList out;
    QString word;
    for (const Grapheme& g : text) {
        if (g.isSpace()) {
            if (!word.isEmpty())
                out << word;
            word.clear();
        } else {
            word += g.canonical;
        }
    }
    if (!word.isEmpty())
        out << word;
    return out;
}

// Lowercased, only letters, numbers and whitespace, single spaces.
QStringList normalizedWords(const Graphemes& text)
{
    Graphemes kept;
    for (const Grapheme& g : text)
        if (g.isLetterOrNumber() || g.isSpace())
            kept.push_back(g);
    QStringList out;
    for (const QString& word : words(kept))
        out << word.toLower().normalized(QString::NormalizationForm_C);
    return out;
}

std::size_t commonLeadingCharacters(const Graphemes& a, const Graphemes& b)
{
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n])
        ++n;
    return n;
}

std::size_t commonLeadingWords(const QStringList& a, const QStringList& b)
{
    std::size_t n = 0;
    while (n < static_cast<std::size_t>(a.size()) && n < static_cast<std::size_t>(b.size()) &&
           a[n].compare(b[n], Qt::CaseInsensitive) == 0)
        ++n;
    return n;
}

std::size_t sharedWords(const QStringList& a, const QStringList& b)
{
    std::map<QString, int> counts;
    for (const QString& w : a)
        ++counts[w];
    std::size_t shared = 0;
    for (const QString& w : b) {
        auto it = counts.find(w);
        if (it != counts.end() && it->second > 0) {
            --it->second;
            ++shared;
        }
    }
    return shared;
}

bool isRevision(const Graphemes& prev, const Graphemes& cur)
{
    const QStringList prevWords = words(prev);
    const QStringList curWords = words(cur);
    const QStringList p = normalizedWords(prev);
    const QStringList q = normalizedWords(cur);
    if (prevWords.size() <= 5 && curWords.size() <= 5) {
        if (commonLeadingWords(prevWords, curWords) >= 2)
            return true;
        if (q.join(QLatin1Char(' ')).startsWith(p.join(QLatin1Char(' '))))
            return true;
    }
    const qsizetype m = std::min(p.size(), q.size());
    if (m == 0)
        return false;
    const qsizetype allowance = q.size() > 8 ? q.size() / 3 : 3;
    if (p.size() > q.size() + allowance)
        return false;
    const std::size_t shared = sharedWords(p, q);
    return shared >= 2 && static_cast<double>(shared) / static_cast<double>(m) >= 0.5;
}

struct Token {
    QString key;
    std::size_t start;  // grapheme index of the token's first character
};

std::vector<Token> tokens(const Graphemes& text)
{
    std::vector<Token> out;
    auto isTokenCharacter = [](const Grapheme& g) {
        return g.isLetterOrNumber() || g.first == U'\'' || g.first == U'\u2019';
    };
    std::size_t i = 0;
    while (i < text.size()) {
        if (!isTokenCharacter(text[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        QString key;
        while (i < text.size() && isTokenCharacter(text[i])) {
            if (text[i].isLetterOrNumber())
                key += text[i].canonical.toLower();
            ++i;
        }
        if (!key.isEmpty())
            out.push_back(Token{key.normalized(QString::NormalizationForm_C), start});
    }
    return out;
}

QString joinTexts(const Graphemes& a, const Graphemes& b)
{
    std::size_t overlap = 0;
    for (std::size_t n = std::min(a.size(), b.size()); n >= 1; --n) {
        if (std::equal(a.end() - static_cast<std::ptrdiff_t>(n), a.end(), b.begin())) {
            overlap = n;
            break;
        }
    }
    if (overlap >= 3)
        return join(a) + join(b, overlap);
    if (!b.empty() && b.front().canonical.size() == 1 && QStringLiteral(",.!?:;)]}").contains(b.front().canonical))
        return join(a) + join(b);
    return join(a) + QLatin1Char(' ') + join(b);
}

std::optional<QString> tokenOverlapMerge(const Graphemes& prev, const Graphemes& cur)
{
    const std::vector<Token> P = tokens(prev);
    const std::vector<Token> C = tokens(cur);
    if (P.size() < 4 || C.size() < 4)
        return std::nullopt;
    std::optional<std::size_t> best;
    std::size_t bestD = 0;
    std::size_t bestK = 0;
    for (std::size_t s = 0; s < P.size(); ++s) {
        const std::size_t d = std::min(C.size(), P.size() - s);
        if (d < 4)
            continue;
        std::size_t k = 0;
        for (std::size_t j = 0; j < d; ++j)
            if (P[s + j].key == C[j].key)
                ++k;
        const std::size_t needed = std::max<std::size_t>(4, static_cast<std::size_t>(std::ceil(0.65 * d)));
        if (k < needed)
            continue;
        if (!best || d > bestD || (d == bestD && k > bestK)) {
            best = s;
            bestD = d;
            bestK = k;
        }
    }
    if (!best)
        return std::nullopt;
    const Graphemes head = trimmed(join(prev, 0, P[*best].start));
    if (head.empty())
        return join(cur);
    return joinTexts(head, cur);
}

}  // namespace

QString mergeTranscript(const QString& previous, const QString& current, std::optional<double> previousEnd,
                        std::optional<double> currentStart)
{
    const Graphemes prev = trimmed(previous);
    const Graphemes cur = trimmed(current);
    if (cur.empty())
        return join(prev);
    if (prev.empty())
        return join(cur);
    if (prev == cur)
        return join(prev);
    if (startsWith(cur, prev))
        return join(cur);
    if (startsWith(prev, cur))
        return join(prev);
    if (endsWith(cur, prev))
        return join(cur);
    if (endsWith(prev, cur))
        return join(prev);

    const bool pause = previousEnd && currentStart && *currentStart >= *previousEnd + 0.25;
    if (commonLeadingCharacters(prev, cur) >= 20)
        return join(cur);
    if (commonLeadingWords(words(prev), words(cur)) >= 4)
        return join(cur);
    if (!pause && isRevision(prev, cur))
        return join(cur);
    if (auto merged = tokenOverlapMerge(prev, cur))
        return *merged;
    return joinTexts(prev, cur);
}

}  // namespace murmo
