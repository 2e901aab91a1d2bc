#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>

#include <optional>

// How dictated text is rewritten for one kind of target application.
struct FormattingProfile {
    QString id;
    QString name;
    QString systemInstruction;
    bool enabled = true;

    // All four fields equal; texts compared under canonical equivalence (precomposed and decomposed letters match).
    bool operator==(const FormattingProfile& other) const;
    bool operator!=(const FormattingProfile& other) const { return !(*this == other); }

    // Whole strings compared under canonical equivalence.
    static bool sameText(const QString& a, const QString& b);

    // A JSON array of {"id","name","systemInstruction","enabled"} objects, keys in that order, compact; then the
    // `kept` elements unchanged (compact JSON each, as decodeEach gives them).
    static QByteArray encodeList(const QList<FormattingProfile>& profiles, const QList<QByteArray>& kept = {});
    // Every element needs all four keys with the right JSON types (further keys are ignored); one bad element
    // fails the whole list.
    static std::optional<QList<FormattingProfile>> decodeList(const QByteArray& json);
    // The same, element by element: a bad element costs only itself and is handed back as compact JSON, with its
    // position, so that it can be written back as it was. Nothing when the data is not a JSON array.
    struct Decoded {
        QList<FormattingProfile> profiles;
        QList<QByteArray> damaged;
        QList<qsizetype> damagedPositions;
    };
    static std::optional<Decoded> decodeEach(const QByteArray& json);

    // The application map: a JSON object of bundle identifier → profile id.
    static QByteArray encodeMap(const QMap<QString, QString>& map);
    static std::optional<QMap<QString, QString>> decodeMap(const QByteArray& json);
};

Q_DECLARE_METATYPE(FormattingProfile)
