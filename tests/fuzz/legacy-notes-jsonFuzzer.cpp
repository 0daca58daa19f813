// A legacy notes JSON file is one another program wrote: any bytes either decode as notes or
// fail with the decoding error; every date text either parses or is refused.
#include "data/notes/LegacyNotesImport.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        (void)murmo::decodeLegacyNotes(bytes);
    } catch (const murmo::LegacyNotesDecodingError&) {
    }
    (void)murmo::parseInternetDateTime(QString::fromUtf8(bytes));
    return 0;
}
