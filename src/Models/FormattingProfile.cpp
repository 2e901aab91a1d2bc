#include "Models/FormattingProfile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// QJsonObject sorts its keys; the profile's keys are written in their declared order, so the text is built here.
void appendJsonString(QByteArray& out, const QString& text) {
    out += '"';
    const QByteArray utf8 = text.toUtf8();
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += QByteArray::number(c, 16).rightJustified(2, '0');
            } else {
                out += ch;
            }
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

QByteArray FormattingProfile::encodeList(const QList<FormattingProfile>& profiles) {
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
    out += ']';
    return out;
}

std::optional<QList<FormattingProfile>> FormattingProfile::decodeList(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        return std::nullopt;
    }
    QList<FormattingProfile> profiles;
    for (const QJsonValue& item : document.array()) {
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
        profiles.append({id.toString(), name.toString(), instruction.toString(), enabled.toBool()});
    }
    return profiles;
}

QByteArray FormattingProfile::encodeMap(const QMap<QString, QString>& map) {
    QJsonObject o;
    for (auto it = map.begin(); it != map.end(); ++it) {
        o.insert(it.key(), it.value());
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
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
