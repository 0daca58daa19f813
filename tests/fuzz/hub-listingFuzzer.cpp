// The model hub's answers: a listing page as JSON, and the Link header that points at the next.
#include "speech/ModelHub.h"

#include <QByteArray>
#include <QUrl>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString error;
    if (const auto listing = murmo::model_hub::decodeListing(bytes, &error)) {
        for (const auto& entry : *listing) {
            (void)entry.listedSize();
            (void)murmo::model_hub::safeRelativePath(entry.path, QStringLiteral("sub"));
        }
    }
    (void)murmo::model_hub::nextPageLink(bytes, QUrl(QStringLiteral("https://hub.example/api/models/x/tree/main")));
    return 0;
}
