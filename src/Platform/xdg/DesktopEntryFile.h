#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// One desktop entry file's [Desktop Entry] group, read by the Desktop Entry rules: "#" lines and blank lines are
// comments, blanks around "=" are ignored, the first of a repeated key counts, keys of other groups ([Desktop
// Action …]) are not the entry's. String values are unescaped (\s \n \t \r \\), lists split at ";" ("\;" kept).
class DesktopEntryFile {
public:
    // Nothing when the file cannot be read or holds no [Desktop Entry] group.
    static std::optional<DesktopEntryFile> read(const QString& path);
    static std::optional<DesktopEntryFile> parse(const QByteArray& contents);

    // The id of the entry at `relativePath` below an applications folder, its desktop file id without
    // ".desktop": "kde/konsole.desktop" is "kde-konsole".
    static QString idOf(QString relativePath);
    // Where an entry of that id may lie below an applications folder, as "<id>.desktop" or in one subfolder
    // named by the id up to one of its "-".
    static QStringList relativePathsOf(const QString& id);

    QString value(const QString& key) const;
    // The value for a POSIX locale (lang_COUNTRY.ENCODING@MODIFIER, the encoding ignored): key[lang_COUNTRY@MODIFIER],
    // key[lang_COUNTRY], key[lang@MODIFIER], key[lang], then key; an empty translation falls through to the next.
    QString localizedValue(const QString& key, const QString& locale) const;
    QStringList listValue(const QString& key) const;
    // "true" or "false"; anything else, or no such key, is the fallback.
    bool booleanValue(const QString& key, bool fallback) const;

    // Hidden=true: the user deleted the entry; it still hides an entry of the same id in a later folder.
    bool isDeleted() const { return booleanValue(QStringLiteral("Hidden"), false); }
    bool isApplication() const { return value(QStringLiteral("Type")) == u"Application"; }

private:
    QHash<QString, QString> raw_; // values as written, escapes and all
};
