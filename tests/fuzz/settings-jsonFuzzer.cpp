// The settings file: any bytes decode to a map or are refused, and typed reads of what was
// decoded are defined for every stored value.
#include "core/SettingsStore.h"

#include <QByteArray>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QVariantMap values;
    if (!murmo::JsonFileSettingsBackend::decode(bytes, &values))
        return 0;
    auto store = murmo::SettingsStore::inMemory(values);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        (void)store->integer(it.key());
        (void)store->number(it.key());
        (void)store->boolean(it.key());
        (void)store->string(it.key());
        (void)store->stringList(it.key());
        (void)store->data(it.key());
    }
    (void)murmo::JsonFileSettingsBackend::encode(values);
    return 0;
}
