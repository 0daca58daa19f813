// The legacy notes database is a file another program wrote: any bytes either read as notes or
// fail with the persistence error, and are never changed.
#include "data/notes/LegacyNotesMigration.h"
#include "data/notes/NotesPersistenceError.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = "/tmp/murmo-fuzz-legacy-" + std::to_string(getpid()) + ".sqlite";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    try {
        (void)murmo::readLegacyCoreDataNotes(QString::fromStdString(path));
    } catch (const murmo::NotesPersistenceError&) {
    }
    std::remove(path.c_str());
    std::remove((path + "-wal").c_str());
    std::remove((path + "-shm").c_str());
    return 0;
}
