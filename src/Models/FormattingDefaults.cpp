#include "Models/FormattingDefaults.h"

const QList<FormattingProfile>& FormattingDefaults::profiles() {
    static const QList<FormattingProfile> list = {
        {QStringLiteral("plain"), QStringLiteral("Plain"),
         QStringLiteral("Fix punctuation and capitalisation, and break the text into paragraphs. Do not change the "
                        "meaning or the style."),
         true},
        {QStringLiteral("email"), QStringLiteral("Email"),
         QStringLiteral("Lay the text out as a tidy email: paragraphs, a polite neutral tone, correct punctuation. Do "
                        "not add a greeting or a sign-off that was not spoken."),
         true},
        {QStringLiteral("chat"), QStringLiteral("Chat"),
         QStringLiteral("Lay the text out as a short instant message: a natural tone, minimal formality, tidy "
                        "punctuation. No unnecessary paragraph breaks."),
         true},
        {QStringLiteral("code"), QStringLiteral("Code"),
         QStringLiteral(
             "Interfere as little as possible: fix only obvious typos. Do not rewrite the text, do not alter "
             "code, commands or identifiers, and do not add punctuation inside code."),
         true},
    };
    return list;
}

const QSet<QString>& FormattingDefaults::builtInIds() {
    static const QSet<QString> ids = {QStringLiteral("plain"), QStringLiteral("email"), QStringLiteral("chat"),
                                      QStringLiteral("code")};
    return ids;
}

const QMap<QString, QString>& FormattingDefaults::appMap() {
    static const QMap<QString, QString> map = {
        {QStringLiteral("org.mozilla.Thunderbird"), QStringLiteral("email")},
        {QStringLiteral("org.gnome.Evolution"), QStringLiteral("email")},
        {QStringLiteral("com.slack.Slack"), QStringLiteral("chat")},
        {QStringLiteral("org.telegram.desktop"), QStringLiteral("chat")},
        {QStringLiteral("com.discordapp.Discord"), QStringLiteral("chat")},
        {QStringLiteral("code"), QStringLiteral("code")},
        {QStringLiteral("org.gnome.Builder"), QStringLiteral("code")},
        {QStringLiteral("org.gnome.Terminal"), QStringLiteral("code")},
        {QStringLiteral("org.kde.konsole"), QStringLiteral("code")},
    };
    return map;
}

const QSet<QString>& FormattingDefaults::legacyNames() {
    static const QSet<QString> names = {QStringLiteral("Обычный"), QStringLiteral("Почта"), QStringLiteral("Чат"),
                                        QStringLiteral("Код")};
    return names;
}

const QMap<QString, QString>& FormattingDefaults::legacyInstructions() {
    static const QMap<QString, QString> instructions = {
        {QStringLiteral("plain"),
         QStringLiteral("Расставь пунктуацию, регистр и разбей на абзацы. Не меняй смысл и стиль.")},
        {QStringLiteral("email"),
         QStringLiteral("Оформи как аккуратное письмо: абзацы, вежливый нейтральный тон, корректная пунктуация. Не "
                        "добавляй приветствий и подписей, если их не было в речи.")},
        {QStringLiteral("chat"),
         QStringLiteral("Оформи как короткое сообщение в мессенджере: живой тон, минимум формальностей, аккуратная "
                        "пунктуация. Без лишних абзацев.")},
        {QStringLiteral("code"),
         QStringLiteral("Минимальное вмешательство: исправь только очевидные опечатки. Не переписывай текст, не меняй "
                        "код, команды и идентификаторы, не добавляй пунктуацию внутри кода.")},
    };
    return instructions;
}

QList<FormattingProfile> FormattingDefaults::migratingLegacyBuiltIns(const QList<FormattingProfile>& input) {
    QList<FormattingProfile> result;
    result.reserve(input.size());
    for (FormattingProfile p : input) {
        const FormattingProfile* current = nullptr;
        for (const FormattingProfile& d : profiles()) {
            if (FormattingProfile::sameText(d.id, p.id)) {
                current = &d;
                break;
            }
        }
        if (current) {
            const auto former = legacyInstructions().constFind(current->id);
            if (former != legacyInstructions().constEnd() &&
                FormattingProfile::sameText(p.systemInstruction, former.value())) {
                p.systemInstruction = current->systemInstruction;
            }
            for (const QString& name : legacyNames()) {
                if (FormattingProfile::sameText(p.name, name)) {
                    p.name = current->name;
                    break;
                }
            }
        }
        result.append(p);
    }
    return result;
}
