// The settings file: whatever it holds, the store reads what it can, and writing keeps it a valid file.
#include "FuzzInput.h"

#include "Platform/SettingsStore.h"

#include <QCoreApplication>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = qm::fuzz::writeFile("settings.json", qm::fuzz::text(data, size));
    std::filesystem::remove_all(file.parent_path() / "aside");
    SettingsStore store(QString::fromStdString(file.string()));
    for (const QString& key : store.keys()) {
        (void)store.value(key);
        (void)store.boolValue(key);
        (void)store.stringValue(key);
        (void)store.stringListValue(key);
        (void)store.dataValue(key);
    }
    store.setValue(QStringLiteral("fuzzProbe"), true);
    return 0;
}
