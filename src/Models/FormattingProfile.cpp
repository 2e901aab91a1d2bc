#include "Models/FormattingProfile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// QJsonObject sorts its keys; the profile's keys are written in their declared order, so the text is built here.
// A lone surrogate (which the JSON reader accepts as "\ud800") is written back as the same escape: UTF-8 cannot
// hold it, and turning it into U+FFFD would change an id that the application map refers to.
void appendJsonString(QByteArray& out, const QString& text) {
    out += '"';
    const auto escape = [&](char16_t unit) {
        out += "\\u";
        out += QByteArray::number(unit, 16).rightJustified(4, '0');
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        switch (c) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\b':
            out += "\\b";
            continue;
        case '\f':
            out += "\\f";
            continue;
        default:
            break;
        }
        if (c < 0x20) {
            escape(c);
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += text.mid(i, 2).toUtf8();
            ++i;
        } else if (QChar::isSurrogate(c)) {
            escape(c);
        } else {
            out += QString(QChar(c)).toUtf8();
        }
    }
    out += '"';
}

} // namespace

bool FormattingProfile::sameText(const QString& a, const QString& b) {
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool FormattingProfile::operator==(const FormattingProfile& other) const {
    return enabled == other.enabled && sameText(id, other.id) && sameText(name, other.name) &&
           sameText(systemInstruction, other.systemInstruction);
}

QByteArray FormattingProfile::encodeList(const QList<FormattingProfile>& profiles, const QList<QByteArray>& kept) {
    QByteArray out = "[";
    for (qsizetype i = 0; i < profiles.size(); ++i) {
        const FormattingProfile& p = profiles.at(i);
        if (i > 0) {
            out += ',';
        }
        out += "{\"id\":";
        appendJsonString(out, p.id);
        out += ",\"name\":";
        appendJsonString(out, p.name);
        out += ",\"systemInstruction\":";
        appendJsonString(out, p.systemInstruction);
        out += ",\"enabled\":";
        out += p.enabled ? "true" : "false";
        out += '}';
    }
    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (!profiles.isEmpty() || i > 0) {
            out += ',';
        }
        out += kept.at(i);
    }
    out += ']';
    return out;
}

namespace {

std::optional<FormattingProfile> decodeProfile(const QJsonValue& item) {
    if (!item.isObject()) {
        return std::nullopt;
    }
    const QJsonObject o = item.toObject();
    const QJsonValue id = o.value(QStringLiteral("id"));
    const QJsonValue name = o.value(QStringLiteral("name"));
    const QJsonValue instruction = o.value(QStringLiteral("systemInstruction"));
    const QJsonValue enabled = o.value(QStringLiteral("enabled"));
    if (!id.isString() || !name.isString() || !instruction.isString() || !enabled.isBool()) {
        return std::nullopt;
    }
    return FormattingProfile{id.toString(), name.toString(), instruction.toString(), enabled.toBool()};
}

} // namespace

std::optional<QList<FormattingProfile>> FormattingProfile::decodeList(const QByteArray& json) {
    const std::optional<Decoded> decoded = decodeEach(json);
    if (!decoded || !decoded->damaged.isEmpty()) {
        return std::nullopt;
    }
    return decoded->profiles;
}

std::optional<FormattingProfile::Decoded> FormattingProfile::decodeEach(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        return std::nullopt;
    }
    Decoded decoded;
    const QJsonArray items = document.array();
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QJsonValue item = items.at(i);
        if (const std::optional<FormattingProfile> profile = decodeProfile(item)) {
            decoded.profiles.append(*profile);
            continue;
        }
        // A scalar is not a document of its own: wrapped in an array to serialise, then unwrapped.
        const QByteArray wrapped = QJsonDocument(QJsonArray{item}).toJson(QJsonDocument::Compact);
        decoded.damaged.append(wrapped.mid(1, wrapped.size() - 2));
        decoded.damagedPositions.append(i);
    }
    return decoded;
}

QByteArray FormattingProfile::encodeMap(const QMap<QString, QString>& map) {
    QByteArray out = "{";
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it != map.begin()) {
            out += ',';
        }
        appendJsonString(out, it.key());
        out += ':';
        appendJsonString(out, it.value());
    }
    out += '}';
    return out;
}

std::optional<QMap<QString, QString>> FormattingProfile::decodeMap(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    QMap<QString, QString> map;
    const QJsonObject o = document.object();
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (!it.value().isString()) {
            return std::nullopt;
        }
        map.insert(it.key(), it.value().toString());
    }
    return map;
}
