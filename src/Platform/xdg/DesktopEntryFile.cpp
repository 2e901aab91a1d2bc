#include "Platform/xdg/DesktopEntryFile.h"

#include <QFile>

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

// The string escapes; anything else after a backslash is kept as written.
QString unescaped(const QString& raw) {
    static constexpr std::pair<char16_t, char16_t> escapes[] = {
        {u's', u' '}, {u'n', u'\n'}, {u't', u'\t'}, {u'r', u'\r'}, {u'\\', u'\\'}};
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != u'\\' || i + 1 == raw.size()) {
            out += raw[i];
            continue;
        }
        const char16_t code = raw[++i].unicode();
        const auto* escape =
            std::find_if(std::begin(escapes), std::end(escapes), [code](const auto& e) { return e.first == code; });
        if (escape != std::end(escapes)) {
            out += QChar(escape->second);
        } else {
            out += u'\\';
            out += raw[i];
        }
    }
    return out;
}

} // namespace

std::optional<DesktopEntryFile> DesktopEntryFile::read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return parse(file.readAll());
}

std::optional<DesktopEntryFile> DesktopEntryFile::parse(const QByteArray& contents) {
    DesktopEntryFile entry;
    bool inGroup = false;
    bool seenGroup = false;
    for (const QByteArray& raw : contents.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        if (line.startsWith(u'[')) {
            inGroup = line == u"[Desktop Entry]";
            seenGroup = seenGroup || inGroup;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (!inGroup || equals <= 0) {
            continue;
        }
        const QString key = line.left(equals).trimmed();
        if (!entry.raw_.contains(key)) {
            entry.raw_.insert(key, line.mid(equals + 1).trimmed());
        }
    }
    if (!seenGroup) {
        return std::nullopt;
    }
    return entry;
}

QString DesktopEntryFile::idOf(QString relativePath) {
    if (relativePath.endsWith(QStringLiteral(".desktop"))) {
        relativePath.chop(QStringLiteral(".desktop").size());
    }
    return relativePath.replace(u'/', u'-');
}

QStringList DesktopEntryFile::relativePathsOf(const QString& id) {
    QStringList paths{id + QStringLiteral(".desktop")};
    const QStringList parts = id.split(u'-');
    for (qsizetype split = 1; split < parts.size(); ++split) {
        paths << parts.mid(0, split).join(u'-') + u'/' + parts.mid(split).join(u'-') + QStringLiteral(".desktop");
    }
    return paths;
}

QString DesktopEntryFile::value(const QString& key) const {
    return unescaped(raw_.value(key));
}

QString DesktopEntryFile::localizedValue(const QString& key, const QString& locale) const {
    // lang_COUNTRY.ENCODING@MODIFIER, every part but lang optional.
    const qsizetype at = locale.indexOf(u'@');
    const QString modifier = at < 0 ? QString() : locale.mid(at + 1);
    QString base = at < 0 ? locale : locale.left(at);
    base = base.section(u'.', 0, 0);
    const QString lang = base.section(u'_', 0, 0);
    const QString country = base.contains(u'_') ? base.section(u'_', 1) : QString();
    QStringList suffixes;
    if (!country.isEmpty() && !modifier.isEmpty()) {
        suffixes << lang + u'_' + country + u'@' + modifier;
    }
    if (!country.isEmpty()) {
        suffixes << lang + u'_' + country;
    }
    if (!modifier.isEmpty()) {
        suffixes << lang + u'@' + modifier;
    }
    if (!lang.isEmpty()) {
        suffixes << lang;
    }
    for (const QString& suffix : suffixes) {
        if (const QString v = value(key + u'[' + suffix + u']'); !v.isEmpty()) {
            return v;
        }
    }
    return value(key);
}

QStringList DesktopEntryFile::listValue(const QString& key) const {
    const QString raw = raw_.value(key);
    QStringList items;
    QString item;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] == u'\\' && i + 1 < raw.size()) {
            // "\;" is a semicolon inside an item; the other escapes are the string ones.
            if (raw[i + 1] == u';') {
                item += u';';
            } else {
                item += raw.mid(i, 2);
            }
            ++i;
        } else if (raw[i] == u';') {
            items << unescaped(item);
            item.clear();
        } else {
            item += raw[i];
        }
    }
    items << unescaped(item);
    items.removeAll(QString());
    return items;
}

bool DesktopEntryFile::booleanValue(const QString& key, bool fallback) const {
    const QString v = raw_.value(key);
    return v == u"true" ? true : v == u"false" ? false : fallback;
}
