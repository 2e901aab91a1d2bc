#include "Platform/SettingsStore.h"
#include "Platform/Console.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointF>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

struct ConsoleCapture {
    QStringList lines;
    ConsoleCapture() {
        Console::setObserver([this](const QString& line) { lines << line; });
    }
    ~ConsoleCapture() { Console::setObserver(nullptr); }
};

class SettingsStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("Quillmic/settings.json")); }
};

TEST_F(SettingsStoreTest, ValuesKeepTheirTypeThroughTheFile) {
    const quint64 mask = 0xFFFF'FFFF'FFFF'FFF0ull; // beyond what a JSON number holds exactly
    {
        SettingsStore store(path());
        store.setValue("bool", true);
        store.setValue("int", 49);
        store.setValue("bigInt", qint64(-9'007'199'254'740'993));
        store.setValue("mask", QVariant::fromValue<quint64>(mask));
        store.setValue("double", 2.5);
        store.setValue("string", QString());
        store.setValue("list", QStringList{"a, b", "ü"});
        store.setValue("data", QByteArray("\x00\xff[]", 4));
    }
    SettingsStore reread(path());
    EXPECT_EQ(reread.value("bool").typeId(), QMetaType::Bool);
    EXPECT_EQ(reread.value("bool").toBool(), true);
    EXPECT_EQ(reread.value("int").typeId(), QMetaType::LongLong);
    EXPECT_EQ(reread.value("int").toLongLong(), 49);
    EXPECT_EQ(reread.value("bigInt").toLongLong(), qint64(-9'007'199'254'740'993));
    EXPECT_EQ(reread.value("mask").typeId(), QMetaType::ULongLong);
    EXPECT_EQ(reread.value("mask").toULongLong(), mask);
    EXPECT_EQ(reread.value("double").typeId(), QMetaType::Double);
    EXPECT_EQ(reread.value("double").toDouble(), 2.5);
    EXPECT_EQ(reread.value("string").typeId(), QMetaType::QString);
    EXPECT_TRUE(reread.contains("string"));
    EXPECT_EQ(reread.stringValue("string"), QString(""));
    EXPECT_FALSE(reread.stringValue("string").isNull());
    EXPECT_EQ(reread.value("list").toStringList(), (QStringList{"a, b", "ü"}));
    EXPECT_EQ(reread.value("data").typeId(), QMetaType::QByteArray);
    EXPECT_EQ(reread.value("data").toByteArray(), QByteArray("\x00\xff[]", 4));
    EXPECT_FALSE(reread.value("absent").isValid());
}

TEST_F(SettingsStoreTest, NothingIsWrittenUntilAValueIsSet) {
    SettingsStore store(path());
    EXPECT_FALSE(store.contains("x"));
    store.remove("x");
    EXPECT_FALSE(QFile::exists(path()));
    store.setValue("x", false);
    EXPECT_TRUE(QFile::exists(path()));
    store.remove("x");
    EXPECT_FALSE(SettingsStore(path()).contains("x"));
}

TEST_F(SettingsStoreTest, ReadRules) {
    SettingsStore store(path());
    store.setValue("b", true);
    store.setValue("s", QStringLiteral("yes"));
    store.setValue("n", 0);
    store.setValue("d", QByteArray("x"));
    // The plain Boolean read converts; the Boolean object read accepts a Boolean only.
    EXPECT_TRUE(store.boolValue("b"));
    EXPECT_TRUE(store.boolValue("s"));
    EXPECT_FALSE(store.boolValue("n"));
    EXPECT_FALSE(store.boolValue("absent"));
    EXPECT_EQ(store.boolObject("b"), std::optional<bool>(true));
    EXPECT_EQ(store.boolObject("s"), std::nullopt);
    EXPECT_EQ(store.boolObject("n"), std::nullopt);
    EXPECT_EQ(store.stringValue("n"), QStringLiteral("0"));
    EXPECT_TRUE(store.stringValue("b").isNull());
    EXPECT_TRUE(store.stringValue("absent").isNull());
    EXPECT_EQ(store.dataValue("s"), std::nullopt);
    EXPECT_EQ(store.dataValue("d"), std::optional<QByteArray>("x"));
    EXPECT_TRUE(store.stringListValue("s").isEmpty());
}

TEST_F(SettingsStoreTest, EveryWriteIsSignalled) {
    SettingsStore store(path());
    QSignalSpy spy(&store, &SettingsStore::valueChanged);
    store.setValue("k", 1);
    store.setValue("k", 1);
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(SettingsStoreTest, AValueTheFileCannotHoldIsRefused) {
    ConsoleCapture console;
    SettingsStore store(path());
    store.setValue("point", QPointF(1, 2));
    EXPECT_FALSE(store.contains("point"));
    EXPECT_FALSE(QFile::exists(path()));
    ASSERT_EQ(console.lines.size(), 1);
    EXPECT_TRUE(console.lines[0].startsWith("[SettingsStore] Refused to store \"point\""));
}

struct DamagedCase {
    const char* name;
    QByteArray content;
};

class DamagedFileTest : public SettingsStoreTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedFileTest, IsKeptAsideAndTheStoreStartsEmpty) {
    const QByteArray content = GetParam().content;
    writeFile(path(), content);
    ConsoleCapture console;
    SettingsStore store(path());

    EXPECT_TRUE(store.keys().isEmpty());
    ASSERT_FALSE(store.setAsidePath().isEmpty());
    EXPECT_EQ(readFile(store.setAsidePath()), content);
    EXPECT_FALSE(QFile::exists(path()));
    ASSERT_EQ(console.lines.size(), 1);
    EXPECT_TRUE(console.lines[0].startsWith("[SettingsStore] " + path() + " is unreadable"));
    EXPECT_TRUE(console.lines[0].contains(store.setAsidePath()));

    // The next write makes a fresh file and leaves the kept copy alone.
    store.setValue("language", QStringLiteral("de"));
    EXPECT_EQ(SettingsStore(path()).stringValue("language"), QStringLiteral("de"));
    EXPECT_EQ(readFile(store.setAsidePath()), content);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFileTest,
    ::testing::Values(DamagedCase{"truncated", R"({"quillmicSettings": 1, "values": {"language": {"string": "d)"},
                      DamagedCase{"empty", ""}, DamagedCase{"notJson", "language=de\n"},
                      DamagedCase{"foreignJson", R"({"language": "de"})"}, DamagedCase{"topLevelArray", R"([1, 2])"},
                      DamagedCase{"otherVersion", R"({"quillmicSettings": 2, "values": {}})"},
                      DamagedCase{"valuesNotAnObject", R"({"quillmicSettings": 1, "values": []})"}),
    [](const auto& info) { return std::string(info.param.name); });

class BadValueTest : public SettingsStoreTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(BadValueTest, CostsOnlyItselfAndStaysInTheFile) {
    const QByteArray file = R"({"quillmicSettings": 1, "values": {"language": {"string": "de"}, "x": )" +
                            GetParam().content + R"(, "muteAudioWhileRecording": {"bool": false}}})";
    writeFile(path(), file);
    ConsoleCapture console;
    {
        SettingsStore store(path());
        EXPECT_EQ(store.keys(), (QStringList{"language", "muteAudioWhileRecording"}));
        EXPECT_EQ(store.stringValue("language"), QStringLiteral("de"));
        EXPECT_EQ(store.boolObject("muteAudioWhileRecording"), std::optional<bool>(false));
        EXPECT_FALSE(store.value("x").isValid());
        EXPECT_TRUE(store.setAsidePath().isEmpty());
        EXPECT_EQ(readFile(path()), file);
        ASSERT_EQ(console.lines.size(), 1);
        EXPECT_EQ(console.lines[0], "[SettingsStore] Ignored \"x\" in " + path() + ": its value has no valid type");

        // Writing another key keeps the unread value as it was stored.
        store.setValue("language", QStringLiteral("fr"));
        const QJsonValue kept =
            QJsonDocument::fromJson(readFile(path())).object().value("values").toObject().value("x");
        EXPECT_EQ(kept, QJsonDocument::fromJson("[" + GetParam().content + "]").array().at(0));
    }
    {
        SettingsStore store(path());
        EXPECT_EQ(store.stringValue("language"), QStringLiteral("fr"));
        EXPECT_FALSE(store.value("x").isValid());
        // A new value of its own replaces it.
        store.setValue("x", 3);
    }
    EXPECT_EQ(SettingsStore(path()).value("x").toLongLong(), 3);
    writeFile(path(), file);
    {
        SettingsStore store(path());
        store.remove("x");
    }
    console.lines.clear();
    SettingsStore reread(path());
    EXPECT_TRUE(console.lines.isEmpty());
    EXPECT_EQ(reread.keys(), (QStringList{"language", "muteAudioWhileRecording"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, BadValueTest,
                         ::testing::Values(DamagedCase{"wrongTag", R"({"string": 5})"},
                                           DamagedCase{"unknownTag", R"({"colour": "red"})"},
                                           DamagedCase{"twoTags", R"({"bool": true, "int": 1})"},
                                           DamagedCase{"fractionalInt", R"({"int": 1.5})"},
                                           DamagedCase{"badBase64", R"({"data": "***"})"},
                                           DamagedCase{"listOfNumbers", R"({"stringList": ["a", 1]})"},
                                           DamagedCase{"untaggedValue", "true"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsStoreTest, AnEntryThatCannotBeReadIsNeverReplaced) {
    // A folder where the file should be: unreadable as settings, and not ours to move or replace.
    ASSERT_TRUE(QDir().mkpath(path()));
    ConsoleCapture console;
    SettingsStore store(path());
    store.setValue("language", QStringLiteral("de"));
    EXPECT_EQ(store.stringValue("language"), QStringLiteral("de"));
    EXPECT_TRUE(QFileInfo(path()).isDir());
    ASSERT_FALSE(console.lines.isEmpty());
    EXPECT_TRUE(console.lines[0].startsWith("[SettingsStore] Cannot read " + path()));
    EXPECT_TRUE(console.lines[0].endsWith("changes are not saved"));
}

TEST(SettingsStorePath, FollowsXdgConfigHome) {
    qputenv("XDG_CONFIG_HOME", "/tmp/cfg");
    EXPECT_EQ(SettingsStore::standardPath(), QStringLiteral("/tmp/cfg/Quillmic/settings.json"));
    qputenv("XDG_CONFIG_HOME", "relative");
    EXPECT_EQ(SettingsStore::standardPath(), QDir::homePath() + "/.config/Quillmic/settings.json");
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(SettingsStore::standardPath(), QDir::homePath() + "/.config/Quillmic/settings.json");
}

} // namespace

namespace {

// A real filesystem of 16 KB mounted in a folder of the test's own; mounting needs root, so without it the tests
// that use one skip.
class SmallDisk {
public:
    SmallDisk() {
        mounted = QProcess::execute(QStringLiteral("mount"),
                                    {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                     QStringLiteral("size=16k"), QStringLiteral("tmpfs"), dir.path()}) == 0;
    }
    ~SmallDisk() {
        if (mounted) {
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), dir.path()});
        }
    }
    bool isMounted() const { return mounted; }
    QString filePath(const QString& name) const { return dir.filePath(name); }
    // Takes every free block; false when the disk did not fill.
    bool fill() {
        QFile filler(filePath(QStringLiteral("filler")));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            return false;
        }
        const QByteArray block(512, 'x');
        while (filler.write(block) == block.size()) {
        }
        return true;
    }
    void release() { QFile::remove(filePath(QStringLiteral("filler"))); }
    bool remount(const char* mode) {
        return QProcess::execute(
                   QStringLiteral("mount"),
                   {QStringLiteral("-o"), QStringLiteral("remount,") + QString::fromLatin1(mode), dir.path()}) == 0;
    }

private:
    QTemporaryDir dir;
    bool mounted = false;
};

} // namespace

// A full disk (and then a read-only one) at a save: the previous file stays whole, the failure is told once per
// run of failures, and the values in memory are all saved by the first save that succeeds again.
TEST(SettingsStoreOnAFullDisk, AFailedSaveKeepsThePreviousFileAndTheNextChangeSavesEverything) {
    SmallDisk disk;
    if (!disk.isMounted()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    const QString path = disk.filePath(QStringLiteral("Quillmic/settings.json"));
    SettingsStore store(path);
    store.setValue("selectedModel", QStringLiteral("openai_whisper-large-v3-v20240930"));
    const QByteArray before = readFile(path);
    ASSERT_FALSE(before.isEmpty());
    QSignalSpy failed(&store, &SettingsStore::saveFailed);
    QSignalSpy recovered(&store, &SettingsStore::saveRecovered);
    ConsoleCapture console;

    ASSERT_TRUE(disk.fill());
    store.setValue("formattingEnabled", true);
    store.setValue("customVocabulary", QStringList{"Quillmic", "PulseAudio"});
    EXPECT_EQ(readFile(path), before);
    ASSERT_EQ(failed.size(), 1);
    EXPECT_FALSE(failed.at(0).at(0).toString().isEmpty());
    EXPECT_EQ(console.lines.filter(QStringLiteral("Cannot save")).size(), 1) << console.lines.join('\n').toStdString();
    EXPECT_EQ(store.value("formattingEnabled"), QVariant(true));
    EXPECT_EQ(QDir(disk.filePath(QStringLiteral("Quillmic"))).entryList(QDir::Files),
              QStringList{QStringLiteral("settings.json")})
        << "no temporary file is left behind";

    disk.release();
    store.setValue("language", QStringLiteral("de"));
    EXPECT_EQ(recovered.size(), 1);
    {
        SettingsStore reread(path);
        EXPECT_EQ(reread.value("selectedModel").toString(), QStringLiteral("openai_whisper-large-v3-v20240930"));
        EXPECT_EQ(reread.value("formattingEnabled"), QVariant(true));
        EXPECT_EQ(reread.stringListValue("customVocabulary"), (QStringList{"Quillmic", "PulseAudio"}));
        EXPECT_EQ(reread.value("language").toString(), QStringLiteral("de"));
    }

    const QByteArray saved = readFile(path);
    ASSERT_TRUE(disk.remount("ro"));
    store.setValue("language", QStringLiteral("fr"));
    EXPECT_EQ(failed.size(), 2);
    EXPECT_EQ(readFile(path), saved);
    ASSERT_TRUE(disk.remount("rw"));
    store.setValue("proxyPort", QStringLiteral("8080"));
    SettingsStore reread(path);
    EXPECT_EQ(reread.value("language").toString(), QStringLiteral("fr"));
}
