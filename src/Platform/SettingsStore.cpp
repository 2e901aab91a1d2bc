#include "Platform/SettingsStore.h"

#include "Platform/Console.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cmath>
#include <utility>

// File layout: {"quillmicSettings": 1, "values": {"key": {"<type>": <value>}, ...}}, one type tag per value:
// "bool" (JSON boolean), "int" (JSON integer), "uint64" (decimal string: it may exceed what a JSON number holds
// exactly), "double" (JSON number), "string", "stringList" (array of strings), "data" (base64 string).

namespace {

const QString formatKey = QStringLiteral("quillmicSettings");
const QString valuesKey = QStringLiteral("values");
constexpr int formatVersion = 1;

// Largest magnitude a JSON number (a double) carries exactly.
constexpr qint64 exactJsonInteger = qint64(1) << 53;

std::optional<QJsonObject> encode(const QVariant& value) {
    QJsonObject tagged;
    switch (value.typeId()) {
    case QMetaType::Bool:
        tagged[QStringLiteral("bool")] = value.toBool();
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort: {
        const qint64 v = value.toLongLong();
        if (v > exactJsonInteger || v < -exactJsonInteger) {
            tagged[QStringLiteral("int")] = QString::number(v);
        } else {
            tagged[QStringLiteral("int")] = v;
        }
        break;
    }
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        tagged[QStringLiteral("uint64")] = QString::number(value.toULongLong());
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        if (!std::isfinite(value.toDouble())) {
            return std::nullopt;
        }
        tagged[QStringLiteral("double")] = value.toDouble();
        break;
    case QMetaType::QString:
        tagged[QStringLiteral("string")] = value.toString();
        break;
    case QMetaType::QStringList:
        tagged[QStringLiteral("stringList")] = QJsonArray::fromStringList(value.toStringList());
        break;
    case QMetaType::QByteArray:
        tagged[QStringLiteral("data")] = QString::fromLatin1(value.toByteArray().toBase64());
        break;
    case QMetaType::QVariantList: {
        QStringList strings;
        for (const QVariant& item : value.toList()) {
            if (item.typeId() != QMetaType::QString) {
                return std::nullopt;
            }
            strings << item.toString();
        }
        tagged[QStringLiteral("stringList")] = QJsonArray::fromStringList(strings);
        break;
    }
    default:
        return std::nullopt;
    }
    return tagged;
}

// The stored form of a variant as value() gives it back, so memory and file always agree.
QVariant normalised(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return QVariant::fromValue<qint64>(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return QVariant::fromValue<quint64>(value.toULongLong());
    case QMetaType::Float:
        return QVariant(value.toDouble());
    case QMetaType::QVariantList: {
        QStringList strings;
        for (const QVariant& item : value.toList()) {
            strings << item.toString();
        }
        return QVariant(strings);
    }
    default:
        return value;
    }
}

std::optional<QVariant> decode(const QJsonValue& json) {
    if (!json.isObject()) {
        return std::nullopt;
    }
    const QJsonObject tagged = json.toObject();
    if (tagged.size() != 1) {
        return std::nullopt;
    }
    const QString tag = tagged.begin().key();
    const QJsonValue v = tagged.begin().value();
    if (tag == u"bool" && v.isBool()) {
        return QVariant(v.toBool());
    }
    if (tag == u"int") {
        if (v.isString()) {
            bool ok = false;
            const qint64 n = v.toString().toLongLong(&ok);
            return ok ? std::optional<QVariant>(QVariant::fromValue<qint64>(n)) : std::nullopt;
        }
        if (v.isDouble()) {
            const double d = v.toDouble();
            if (d != std::floor(d) || std::fabs(d) > double(exactJsonInteger)) {
                return std::nullopt;
            }
            return QVariant::fromValue<qint64>(v.toInteger());
        }
        return std::nullopt;
    }
    if (tag == u"uint64" && v.isString()) {
        bool ok = false;
        const quint64 n = v.toString().toULongLong(&ok);
        return ok ? std::optional<QVariant>(QVariant::fromValue<quint64>(n)) : std::nullopt;
    }
    if (tag == u"double" && v.isDouble()) {
        return QVariant(v.toDouble());
    }
    if (tag == u"string" && v.isString()) {
        return QVariant(v.toString());
    }
    if (tag == u"stringList" && v.isArray()) {
        QStringList strings;
        for (const QJsonValue& item : v.toArray()) {
            if (!item.isString()) {
                return std::nullopt;
            }
            strings << item.toString();
        }
        return QVariant(strings);
    }
    if (tag == u"data" && v.isString()) {
        const auto decoded =
            QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        return decoded ? std::optional<QVariant>(QVariant(*decoded)) : std::nullopt;
    }
    return std::nullopt;
}

} // namespace

SettingsStore& SettingsStore::standard() {
    static SettingsStore* store = new SettingsStore(standardPath()); // lives for the process
    return *store;
}

QString SettingsStore::standardPath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.config");
    }
    return base + QStringLiteral("/Quillmic/settings.json");
}

SettingsStore::SettingsStore(QString filePath, QObject* parent) : QObject(parent), path(std::move(filePath)) {
    load();
}

void SettingsStore::load() {
    QFile file(path);
    if (!file.exists()) {
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        // Unreadable but present: leave it alone and keep it that way.
        writable = false;
        Console::print(QStringLiteral("[SettingsStore] Cannot read %1 (%2); using defaults, changes are not saved")
                           .arg(path, file.errorString()));
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();

    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        keepAside(
            QStringLiteral("not valid JSON: %1 at offset %2").arg(parseError.errorString()).arg(parseError.offset));
        return;
    }
    if (!document.isObject() || document.object().value(formatKey).toInt(-1) != formatVersion ||
        !document.object().value(valuesKey).isObject()) {
        keepAside(QStringLiteral("not a Quillmic settings file"));
        return;
    }
    QMap<QString, QVariant> loaded;
    const QJsonObject stored = document.object().value(valuesKey).toObject();
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        const std::optional<QVariant> value = decode(it.value());
        if (!value) {
            // One bad value costs only itself; its stored form is written back until the key gets a new value,
            // so a later version that knows the type still finds it.
            Console::print(QStringLiteral("[SettingsStore] Ignored \"%1\" in %2: its value has no valid type")
                               .arg(it.key(), path));
            unreadable.insert(it.key(), it.value());
            continue;
        }
        loaded.insert(it.key(), *value);
    }
    values = std::move(loaded);
}

void SettingsStore::keepAside(const QString& reason) {
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString target = path + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n) {
        target = path + QStringLiteral(".damaged-") + stamp + QStringLiteral("-") + QString::number(n);
    }
    if (QFile::rename(path, target)) {
        keptAsidePath = target;
        Console::print(QStringLiteral("[SettingsStore] %1 is unreadable (%2); kept it as %3 and started from defaults")
                           .arg(path, reason, target));
    } else {
        writable = false;
        Console::print(QStringLiteral("[SettingsStore] %1 is unreadable (%2) and could not be moved aside; using "
                                      "defaults, changes are not saved")
                           .arg(path, reason));
    }
}

std::optional<QString> SettingsStore::save(const QMap<QString, QVariant>& snapshot) const {
    QJsonObject stored = unreadable;
    for (auto it = snapshot.begin(); it != snapshot.end(); ++it) {
        if (const auto tagged = encode(it.value())) {
            stored.insert(it.key(), *tagged);
        }
    }
    QJsonObject root;
    root.insert(formatKey, formatVersion);
    root.insert(valuesKey, stored);
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);

    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // Unbuffered, so that a full disk fails the write itself; a short or failed write is never committed, and
    // the previous file stays as it was.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return file.errorString();
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    if (!file.commit()) {
        return file.errorString();
    }
    return std::nullopt;
}

void SettingsStore::saveLocked(std::optional<QString>& failure, bool& recovered) {
    if (!writable) {
        return;
    }
    failure = save(values);
    if (failure) {
        if (saveFailing) {
            failure.reset(); // said once per run of failures
        } else {
            saveFailing = true;
            Console::print(QStringLiteral("[SettingsStore] Cannot save %1: %2; the previous file is kept, and the "
                                          "changes are saved again at the next change")
                               .arg(path, *failure));
        }
    } else if (std::exchange(saveFailing, false)) {
        recovered = true;
        Console::print(QStringLiteral("[SettingsStore] Saved %1 again").arg(path));
    }
}

void SettingsStore::announce(const std::optional<QString>& failure, bool recovered) {
    if (failure) {
        Q_EMIT saveFailed(*failure);
    }
    if (recovered) {
        Q_EMIT saveRecovered();
    }
}

QVariant SettingsStore::value(const QString& key) const {
    QMutexLocker lock(&mutex);
    return values.value(key);
}

bool SettingsStore::contains(const QString& key) const {
    QMutexLocker lock(&mutex);
    return values.contains(key);
}

QStringList SettingsStore::keys() const {
    QMutexLocker lock(&mutex);
    return values.keys();
}

void SettingsStore::setValue(const QString& key, const QVariant& value) {
    if (!encode(value)) {
        Console::print(QStringLiteral("[SettingsStore] Refused to store \"%1\": a %2 value cannot be saved")
                           .arg(key, QString::fromLatin1(value.metaType().name())));
        return;
    }
    std::optional<QString> failure;
    bool recovered = false;
    {
        QMutexLocker lock(&mutex);
        values.insert(key, normalised(value));
        unreadable.remove(key);
        saveLocked(failure, recovered);
    }
    announce(failure, recovered);
    Q_EMIT valueChanged(key);
}

void SettingsStore::remove(const QString& key) {
    std::optional<QString> failure;
    bool recovered = false;
    {
        QMutexLocker lock(&mutex);
        const bool hadUnreadable = unreadable.contains(key);
        unreadable.remove(key);
        if (values.remove(key) == 0 && !hadUnreadable) {
            return;
        }
        saveLocked(failure, recovered);
    }
    announce(failure, recovered);
    Q_EMIT valueChanged(key);
}

bool SettingsStore::boolValue(const QString& key) const {
    const QVariant v = value(key);
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return v.toDouble() != 0.0;
    case QMetaType::QString: {
        const QString s = v.toString().trimmed().toLower();
        return s == u"true" || s == u"yes" || s == u"1";
    }
    default:
        return false;
    }
}

std::optional<bool> SettingsStore::boolObject(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::Bool) {
        return std::nullopt;
    }
    return v.toBool();
}

QString SettingsStore::stringValue(const QString& key) const {
    const QVariant v = value(key);
    switch (v.typeId()) {
    case QMetaType::QString:
        return v.toString();
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return v.toString();
    default:
        return QString();
    }
}

QStringList SettingsStore::stringListValue(const QString& key) const {
    const QVariant v = value(key);
    return v.typeId() == QMetaType::QStringList ? v.toStringList() : QStringList();
}

std::optional<QByteArray> SettingsStore::dataValue(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QByteArray) {
        return std::nullopt;
    }
    return v.toByteArray();
}
