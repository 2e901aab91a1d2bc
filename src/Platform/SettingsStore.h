#pragma once

#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// The user defaults store: a typed JSON object in $XDG_CONFIG_HOME/Quillmic/settings.json.
//
// Values keep their type on a round trip through the file: bool, qint64, quint64 (64-bit masks), double, QString,
// QStringList and QByteArray (data). Every write saves the whole file atomically. A file that cannot be read as
// this store's own (truncated, not JSON, foreign) is moved aside, never overwritten, and the store starts empty.
// A single value of no valid type is left out with a console line; the rest of the file is used. A save that
// fails (disk full, read-only folder, immutable file) leaves the previous file untouched and keeps the values in
// memory; the next change saves them all again.
class SettingsStore : public QObject {
    Q_OBJECT
public:
    // The application's store; its path is read from XDG_CONFIG_HOME at first use.
    static SettingsStore& standard();
    // $XDG_CONFIG_HOME/Quillmic/settings.json, or ~/.config/Quillmic/settings.json when the variable is unset.
    static QString standardPath();

    explicit SettingsStore(QString filePath, QObject* parent = nullptr);

    // An absent key gives an invalid QVariant.
    QVariant value(const QString& key) const;
    bool contains(const QString& key) const;
    QStringList keys() const;
    // Written atomically at once. int, uint and qlonglong are stored as qint64, qulonglong as quint64, float as
    // double; a list of strings as QStringList. A type the file cannot hold is refused with a console line.
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

    // The read rules of the user defaults store.
    // Plain Boolean read: a Boolean, a non-zero number, or the strings "true"/"yes"/"1" (any case) read true;
    // everything else, missing included, reads false.
    bool boolValue(const QString& key) const;
    // A stored object that must be a Boolean: nothing for a missing key or a value of another type.
    std::optional<bool> boolObject(const QString& key) const;
    // A stored string, or a number written in decimal; a null QString otherwise.
    QString stringValue(const QString& key) const;
    // A stored string list; an empty list otherwise.
    QStringList stringListValue(const QString& key) const;
    // Stored data; nothing for a missing key or a value of another type.
    std::optional<QByteArray> dataValue(const QString& key) const;

    QString filePath() const { return path; }
    // Where an unreadable file found at start-up was moved; empty when there was none.
    QString setAsidePath() const { return keptAsidePath; }

Q_SIGNALS:
    void valueChanged(const QString& key);
    // A save failed, with the system's reason: once for a run of failed saves, which the first save that
    // succeeds again ends (saveRecovered).
    void saveFailed(const QString& reason);
    void saveRecovered();

private:
    void load();
    void keepAside(const QString& reason);
    // The reason when the file could not be replaced.
    std::optional<QString> save(const QMap<QString, QVariant>& snapshot) const;
    // Saves under the mutex; what to tell once it is released.
    void saveLocked(std::optional<QString>& failure, bool& recovered);
    void announce(const std::optional<QString>& failure, bool recovered);

    const QString path;
    QString keptAsidePath;
    // When an unreadable file could not be moved away, it must not be replaced: changes stay in memory.
    bool writable = true;
    bool saveFailing = false;
    mutable QMutex mutex;
    QMap<QString, QVariant> values;
    // The stored form of values that could not be read, kept in the file until their key is set or removed.
    QJsonObject unreadable;
};
