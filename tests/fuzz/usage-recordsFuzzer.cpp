// Stored usage records: whatever the decoder accepts must give finite dashboard figures and
// encode again.
#include "data/usage/UsageDailyRecord.h"
#include "data/usage/UsageSnapshot.h"

#include <QByteArray>

#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto records = murmo::usage_records::decode(bytes);
    if (!records)
        return 0;
    const murmo::UsageSnapshot snapshot(*records);
    if (!std::isfinite(snapshot.wordsPerMinute()) || !std::isfinite(snapshot.estimatedTimeSaved()))
        __builtin_trap();
    (void)snapshot.totalWords();
    (void)snapshot.totalCharacters();
    (void)snapshot.totalSessions();
    (void)snapshot.sourceBreakdown();
    (void)murmo::usage_records::encode(*records);
    return 0;
}
