#include "speech/ModelHub.h"

#include "speech/ModelStorage.h"
#include "speech/SpeechTexts.h"

#include <QHostAddress>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace murmo::model_hub {

namespace {

void setError(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
}

// A size as the listing gives it: a whole number from 0 up to what a signed 64-bit count
// holds. A larger or negative number is not a size (and would overflow the download's sums).
std::optional<std::int64_t> byteCount(const nlohmann::json& value)
{
    if (value.is_number_unsigned()) {
        const auto bytes = value.get<std::uint64_t>();
        if (bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(bytes);
    }
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return value.get<std::int64_t>();
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<HFFileEntry>> decodeListing(const QByteArray& text, QString* error)
{
    nlohmann::json json = nlohmann::json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (json.is_discarded()) {
        setError(error, speech_texts::listingNotJson());
        return std::nullopt;
    }
    if (!json.is_array()) {
        setError(error, speech_texts::listingNotAList());
        return std::nullopt;
    }
    std::vector<HFFileEntry> entries;
    entries.reserve(json.size());
    int index = 0;
    for (const auto& item : json) {
        auto bad = [&](const char* what) {
            setError(error, QStringLiteral("entry %1: %2").arg(index).arg(QLatin1String(what)));
            return std::nullopt;
        };
        if (!item.is_object())
            return bad("not an object");
        HFFileEntry entry;
        auto type = item.find("type");
        if (type == item.end() || !type->is_string())
            return bad("\"type\" must be a string");
        entry.type = QString::fromStdString(type->get<std::string>());
        auto path = item.find("path");
        if (path == item.end() || !path->is_string())
            return bad("\"path\" must be a string");
        entry.path = QString::fromStdString(path->get<std::string>());
        if (auto size = item.find("size"); size != item.end() && !size->is_null()) {
            auto bytes = byteCount(*size);
            if (!bytes)
                return bad("\"size\" must be a whole number of bytes");
            entry.size = *bytes;
        }
        if (auto lfs = item.find("lfs"); lfs != item.end() && !lfs->is_null()) {
            if (!lfs->is_object())
                return bad("\"lfs\" must be an object");
            auto size = lfs->find("size");
            auto bytes = size == lfs->end() ? std::nullopt : byteCount(*size);
            if (!bytes)
                return bad("\"lfs\" needs a \"size\" that is a whole number of bytes");
            entry.lfs = HFLFSInfo{*bytes};
        }
        entries.push_back(std::move(entry));
        ++index;
    }
    return entries;
}

std::optional<QUrl> nextPageLink(const QByteArray& header, const QUrl& current)
{
    // Link: <url>; rel="next", <url>; rel="prev"
    qsizetype pos = 0;
    while (pos < header.size()) {
        qsizetype open = header.indexOf('<', pos);
        if (open < 0)
            break;
        qsizetype close = header.indexOf('>', open + 1);
        if (close < 0)
            break;
        QByteArray target = header.mid(open + 1, close - open - 1).trimmed();
        // Parameters run to the next comma outside quotes.
        qsizetype end = close + 1;
        bool quoted = false;
        for (; end < header.size(); ++end) {
            char c = header[end];
            if (c == '"')
                quoted = !quoted;
            else if (c == ',' && !quoted)
                break;
        }
        const QList<QByteArray> params = header.mid(close + 1, end - close - 1).split(';');
        for (const QByteArray& raw : params) {
            QByteArray param = raw.trimmed();
            qsizetype eq = param.indexOf('=');
            if (eq < 0 || param.left(eq).trimmed().toLower() != "rel")
                continue;
            QByteArray value = param.mid(eq + 1).trimmed();
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2);
            for (const QByteArray& rel : value.simplified().split(' '))
                if (rel.toLower() == "next") {
                    QUrl url = current.resolved(QUrl::fromEncoded(target));
                    if (url.isValid())
                        return url;
                }
        }
        pos = end + 1;
    }
    return std::nullopt;
}

QString encodePath(const QString& path)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(path, "!$&'()*+,-./:=_~@"));
}

QUrl listingUrl(const QString& base, const QString& repo, const std::optional<QString>& subfolder)
{
    QString text = base + QStringLiteral("api/models/") + repo + QStringLiteral("/tree/main");
    if (subfolder)
        text += QLatin1Char('/') + encodePath(*subfolder);
    text += QStringLiteral("?recursive=true");
    return QUrl(text, QUrl::StrictMode);
}

QUrl fileUrl(const QString& base, const QString& repo, const QString& path)
{
    return QUrl(base + repo + QStringLiteral("/resolve/main/") + encodePath(path), QUrl::StrictMode);
}

bool isAllowedAddress(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost"))
        return true;
    QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

std::optional<QString> normalizedBase(const QString& raw, QString* problem)
{
    QString base = raw.trimmed();
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    QUrl url(base, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.hasQuery() || url.hasFragment()) {
        setError(problem, speech_texts::hubAddressInvalid(raw));
        return std::nullopt;
    }
    if (!isAllowedAddress(url)) {
        setError(problem, speech_texts::hubAddressNotAllowed(raw));
        return std::nullopt;
    }
    return base;
}

std::optional<QString> safeRelativePath(const QString& path, const std::optional<QString>& subfolder)
{
    QString relative = path;
    if (subfolder && path.startsWith(*subfolder + QLatin1Char('/')))
        relative = path.mid(subfolder->size() + 1);
    if (relative.isEmpty() || relative.startsWith(QLatin1Char('/')) || relative.contains(QChar(0)))
        return std::nullopt;
    const QStringList parts = relative.split(QLatin1Char('/'));
    for (const QString& part : parts)
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return std::nullopt;
    if (relative == QLatin1String(ModelStorage::kCompletionMarker) || relative.endsWith(QLatin1String(".part")))
        return std::nullopt;
    return relative;
}

double progressValue(std::int64_t written, std::int64_t expected, std::int64_t fileSize, std::int64_t before,
                     std::int64_t total)
{
    const double expectedBytes = expected > 0 ? double(expected) : double(fileSize);
    const double fraction = expectedBytes > 0 ? double(written) / expectedBytes : 0.0;
    double value = total > 0 ? double(before) / double(total) + (double(fileSize) / double(total)) * fraction : 0.0;
    return std::min(value, 1.0);
}

QString formatFileSize(std::int64_t bytes)
{
    if (bytes < 1000)
        return bytes == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(bytes);
    struct Unit {
        double scale;
        const char* name;
        int digits;
    };
    static constexpr Unit units[] = {{1e3, "KB", 0}, {1e6, "MB", 1}, {1e9, "GB", 2}, {1e12, "TB", 2}};
    const Unit* unit = &units[0];
    for (const auto& u : units)
        if (double(bytes) >= u.scale)
            unit = &u;
    QString number = QString::number(double(bytes) / unit->scale, 'f', unit->digits);
    if (number.contains(QLatin1Char('.'))) {
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(QLatin1Char('.')))
            number.chop(1);
    }
    return number + QLatin1Char(' ') + QLatin1String(unit->name);
}

}  // namespace murmo::model_hub
