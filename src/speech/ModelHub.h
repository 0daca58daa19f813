#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <vector>

// The model hub's HTTP interface as the downloader speaks it: the tree listing, file
// addresses, paging, and the checks on everything that arrives from the network.
namespace murmo::model_hub {

struct HFLFSInfo {
    std::int64_t size = 0;
};

// One entry of the hub's tree listing.
struct HFFileEntry {
    QString type;
    QString path;
    std::optional<std::int64_t> size;
    std::optional<HFLFSInfo> lfs;

    // The large-file size when present, else the entry's own size, else 0.
    std::int64_t listedSize() const { return lfs ? lfs->size : size.value_or(0); }
};

// A JSON array of entries; a missing "type" or "path", a member of the wrong type, an "lfs"
// object without "size", or a size that is negative or beyond a signed 64-bit count fails the
// whole listing (reason in *error).
std::optional<std::vector<HFFileEntry>> decodeListing(const QByteArray& json, QString* error = nullptr);

// The next page of a paged listing, from a Link header (rel="next"), resolved against the
// address of the page that carried it.
std::optional<QUrl> nextPageLink(const QByteArray& linkHeader, const QUrl& current);

// Percent-encoding of a path with the URL-path-allowed set.
QString encodePath(const QString& path);
// base + "api/models/" + repo + "/tree/main" [+ "/" + subfolder] + "?recursive=true"
QUrl listingUrl(const QString& base, const QString& repo, const std::optional<QString>& subfolder);
// base + repo + "/resolve/main/" + path
QUrl fileUrl(const QString& base, const QString& repo, const QString& path);

// https anywhere; plain http only towards this machine (127.0.0.0/8, ::1, localhost).
bool isAllowedAddress(const QUrl& url);
// Checks a hub base address and gives it its trailing "/"; the reason it is refused otherwise.
std::optional<QString> normalizedBase(const QString& base, QString* problem);

// Where a listed file goes, relative to the model folder: the path without the subfolder
// prefix when it has one. Nothing when the path could leave the model folder or clash with the
// download's own bookkeeping (absolute, "..", empty or "." components, ".part" names, the
// completion marker).
std::optional<QString> safeRelativePath(const QString& path, const std::optional<QString>& subfolder);

// Overall progress after `written` of a file's `expected` bytes (expected unknown when <= 0,
// then the listed size stands in), given the listed bytes before it and of all files.
double progressValue(std::int64_t written, std::int64_t expected, std::int64_t fileSize, std::int64_t before,
                     std::int64_t total);

// "75 MB", "1.5 GB": decimal units, as file sizes are shown.
QString formatFileSize(std::int64_t bytes);

}  // namespace murmo::model_hub
