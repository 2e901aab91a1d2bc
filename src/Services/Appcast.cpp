#include "Services/Appcast.h"

#include <QXmlStreamReader>

namespace {

const QString sparkleNamespace = QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle");

QUrl webAddress(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return {};
    }
    const QString scheme = url.scheme().toLower();
    return scheme == u"https" || scheme == u"http" ? url : QUrl();
}

bool isSparkle(const QXmlStreamReader& xml, QStringView name) {
    return xml.namespaceUri() == sparkleNamespace && xml.name() == name;
}

bool isPlain(const QXmlStreamReader& xml, QStringView name) {
    return xml.namespaceUri().isEmpty() && xml.name() == name;
}

struct Chunk {
    enum class Kind { number, letters } kind;
    QString text;
};

QList<Chunk> chunks(const QString& version) {
    QList<Chunk> out;
    for (qsizetype i = 0; i < version.size();) {
        const QChar c = version.at(i);
        const bool digit = c.isDigit();
        if (!digit && !c.isLetter()) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < version.size() && (digit ? version.at(end).isDigit() : version.at(end).isLetter())) {
            ++end;
        }
        out.append({digit ? Chunk::Kind::number : Chunk::Kind::letters, version.mid(i, end - i)});
        i = end;
    }
    return out;
}

// Digit runs of any length, without overflow: fewer significant digits is smaller.
int compareNumbers(QString left, QString right) {
    while (left.size() > 1 && left.startsWith(u'0')) {
        left.remove(0, 1);
    }
    while (right.size() > 1 && right.startsWith(u'0')) {
        right.remove(0, 1);
    }
    if (left.size() != right.size()) {
        return left.size() < right.size() ? -1 : 1;
    }
    return left.compare(right);
}

int sign(int value) {
    return (value > 0) - (value < 0);
}

} // namespace

Appcast::Parsed Appcast::parse(const QByteArray& document) {
    Parsed parsed;
    QXmlStreamReader xml(document);
    QUrl channelLink;
    struct Candidate {
        AppcastItem item;
        QUrl link;
        bool otherChannel = false;
        bool otherSystem = false;
    };
    QList<Candidate> candidates;

    if (document.trimmed().isEmpty()) {
        parsed.error = QStringLiteral("The feed is empty.");
        return parsed;
    }
    if (!xml.readNextStartElement()) {
        parsed.error = xml.hasError() ? xml.errorString() : QStringLiteral("The feed has no root element.");
    } else if (!isPlain(xml, u"rss")) {
        parsed.error = QStringLiteral("The feed is not an RSS document (its root element is <%1>).")
                           .arg(xml.qualifiedName().toString());
    } else {
        while (xml.readNextStartElement()) {
            if (!isPlain(xml, u"channel")) {
                xml.skipCurrentElement();
                continue;
            }
            while (xml.readNextStartElement()) {
                if (isPlain(xml, u"link")) {
                    channelLink = webAddress(xml.readElementText());
                    continue;
                }
                if (!isPlain(xml, u"item")) {
                    xml.skipCurrentElement();
                    continue;
                }
                Candidate candidate;
                QString enclosureVersion;
                QString enclosureShortVersion;
                while (xml.readNextStartElement()) {
                    if (isPlain(xml, u"title")) {
                        candidate.item.title = xml.readElementText().trimmed();
                    } else if (isPlain(xml, u"link")) {
                        candidate.link = webAddress(xml.readElementText());
                    } else if (isSparkle(xml, u"version")) {
                        candidate.item.version = xml.readElementText().trimmed();
                    } else if (isSparkle(xml, u"shortVersionString")) {
                        candidate.item.shortVersionString = xml.readElementText().trimmed();
                    } else if (isSparkle(xml, u"releaseNotesLink")) {
                        candidate.item.releaseNotesLink = webAddress(xml.readElementText());
                    } else if (isSparkle(xml, u"channel")) {
                        candidate.otherChannel = !xml.readElementText().trimmed().isEmpty();
                    } else if (isPlain(xml, u"enclosure")) {
                        const QXmlStreamAttributes attributes = xml.attributes();
                        enclosureVersion =
                            attributes.value(sparkleNamespace, QStringLiteral("version")).toString().trimmed();
                        enclosureShortVersion = attributes.value(sparkleNamespace, QStringLiteral("shortVersionString"))
                                                    .toString()
                                                    .trimmed();
                        const QString system =
                            attributes.value(sparkleNamespace, QStringLiteral("os")).toString().trimmed();
                        candidate.otherSystem = !system.isEmpty() && system.compare(u"linux", Qt::CaseInsensitive) != 0;
                        xml.skipCurrentElement();
                    } else {
                        xml.skipCurrentElement();
                    }
                }
                if (candidate.item.version.isEmpty()) {
                    candidate.item.version = enclosureVersion;
                }
                if (candidate.item.shortVersionString.isEmpty()) {
                    candidate.item.shortVersionString = enclosureShortVersion;
                }
                candidates.append(candidate);
            }
        }
        if (xml.hasError()) {
            parsed.error = xml.errorString();
        }
    }
    if (!parsed.error.isEmpty()) {
        if (xml.hasError()) {
            parsed.error = QStringLiteral("%1 (line %2, column %3)")
                               .arg(parsed.error)
                               .arg(xml.lineNumber())
                               .arg(xml.columnNumber());
        }
        return parsed;
    }
    for (Candidate& candidate : candidates) {
        if (candidate.otherChannel || candidate.otherSystem || candidate.item.version.isEmpty()) {
            continue;
        }
        candidate.item.downloadPage = candidate.link.isEmpty() ? channelLink : candidate.link;
        parsed.items.append(candidate.item);
    }
    return parsed;
}

int Appcast::compareVersions(const QString& left, const QString& right) {
    const QList<Chunk> a = chunks(left);
    const QList<Chunk> b = chunks(right);
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const Chunk& x = a.at(i);
        const Chunk& y = b.at(i);
        if (x.kind != y.kind) {
            // A number where the other has letters is the later release: 1.0.1 after 1.0b1.
            return x.kind == Chunk::Kind::number ? 1 : -1;
        }
        const int order = x.kind == Chunk::Kind::number ? compareNumbers(x.text, y.text)
                                                        : x.text.compare(y.text, Qt::CaseInsensitive);
        if (order != 0) {
            return sign(order);
        }
    }
    const QList<Chunk>& longer = a.size() > b.size() ? a : b;
    const int longerSign = a.size() > b.size() ? 1 : -1;
    for (qsizetype i = common; i < longer.size(); ++i) {
        const Chunk& rest = longer.at(i);
        if (rest.kind == Chunk::Kind::letters) {
            // A suffix of letters marks a pre-release of the shorter version.
            return -longerSign;
        }
        if (compareNumbers(rest.text, QStringLiteral("0")) != 0) {
            return longerSign;
        }
    }
    return 0;
}

int Appcast::compare(const AppcastItem& item, const QString& appVersion, const QString& appBuild) {
    if (!item.shortVersionString.isEmpty() && !appVersion.isEmpty()) {
        if (const int order = compareVersions(item.shortVersionString, appVersion); order != 0) {
            return order;
        }
    }
    return compareVersions(item.version, appBuild);
}

std::optional<AppcastItem> Appcast::newest(const QList<AppcastItem>& items) {
    std::optional<AppcastItem> best;
    for (const AppcastItem& item : items) {
        if (!best || compare(item, best->shortVersionString, best->version) > 0) {
            best = item;
        }
    }
    return best;
}
