#pragma once

#include <QString>
#include <QStringList>

#include <memory>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

// Text measures and regular expressions shared by the cleanup passes: words between whitespace,
// and ICU regular expressions (Unicode properties on) applied to QStrings. Lengths in
// user-perceived characters are core/Graphemes.h.
namespace murmo::cleanup {

// The pieces between runs of whitespace or line breaks; empty pieces dropped.
QStringList splitWords(const QString& text);

// A compiled ICU pattern, safe to share between threads.
class IcuRegex {
public:
    // A pattern that does not compile is a programming error: it aborts in debug builds and
    // matches nothing otherwise.
    explicit IcuRegex(const QString& pattern, bool caseInsensitive = false);
    ~IcuRegex();
    IcuRegex(const IcuRegex&) = delete;
    IcuRegex& operator=(const IcuRegex&) = delete;

    // Every match replaced ($1, $2 are capture groups).
    QString replaceAll(const QString& text, const QString& replacement) const;
    bool search(const QString& text) const;
    // Where the first match starts and ends (UTF-16 offsets), or false.
    bool find(const QString& text, int from, int* start, int* end) const;

private:
    std::unique_ptr<icu::RegexPattern> pattern_;
};

}  // namespace murmo::cleanup
