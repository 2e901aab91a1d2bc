#include "Models/FormattingProfile.h"
#include "Models/FormattingDefaults.h"

#include <gtest/gtest.h>

namespace {

const QString formerPlainInstruction =
    QString::fromUtf8("Расставь пунктуацию, регистр и разбей на абзацы. Не меняй смысл и стиль.");
const QString formerEmailInstruction =
    QString::fromUtf8("Оформи как аккуратное письмо: абзацы, вежливый нейтральный тон, корректная пунктуация. Не "
                      "добавляй приветствий и подписей, если их не было в речи.");

FormattingProfile builtIn(const char* id) {
    for (const FormattingProfile& p : FormattingDefaults::profiles()) {
        if (p.id == QString::fromUtf8(id)) {
            return p;
        }
    }
    return {};
}

TEST(FormattingDefaults, BuiltInsAndTheLinuxApplicationMap) {
    ASSERT_EQ(FormattingDefaults::profiles().size(), 4);
    QStringList ids;
    for (const FormattingProfile& p : FormattingDefaults::profiles()) {
        ids << p.id;
        EXPECT_TRUE(p.enabled);
        EXPECT_TRUE(FormattingDefaults::builtInIds().contains(p.id));
    }
    EXPECT_EQ(ids, (QStringList{"plain", "email", "chat", "code"}));
    EXPECT_EQ(FormattingDefaults::appMap().size(), 9);
    EXPECT_EQ(FormattingDefaults::appMap().value("org.mozilla.Thunderbird"), "email");
    EXPECT_EQ(FormattingDefaults::appMap().value("org.telegram.desktop"), "chat");
    EXPECT_EQ(FormattingDefaults::appMap().value("org.kde.konsole"), "code");
}

TEST(FormattingDefaults, MigratesFormerBuiltInsOnly) {
    struct Case {
        const char* name;
        FormattingProfile stored;
        FormattingProfile expected;
    };
    const FormattingProfile plain = builtIn("plain");
    const FormattingProfile email = builtIn("email");
    const Case cases[] = {
        {"former name and instruction", {"plain", "Обычный", formerPlainInstruction, true}, plain},
        {"edited instruction kept", {"plain", "Обычный", "Мой текст", true}, {"plain", "Plain", "Мой текст", true}},
        {"another built-in's former name", {"email", "Код", "custom", true}, {"email", "Email", "custom", true}},
        {"user profile untouched",
         {"A1B2", "Почта", formerEmailInstruction, true},
         {"A1B2", "Почта", formerEmailInstruction, true}},
        {"disabled stays disabled",
         {"plain", "Обычный", formerPlainInstruction, false},
         {"plain", "Plain", plain.systemInstruction, false}},
        {"instruction recognised under its own id only",
         {"plain", "Plain", formerEmailInstruction, true},
         {"plain", "Plain", formerEmailInstruction, true}},
        {"decomposed letters are the same name",
         {"plain", QString::fromUtf8("Обычныи\u0306"), formerPlainInstruction, true},
         plain},
        {"current texts unchanged", email, email},
    };
    for (const Case& c : cases) {
        const auto migrated = FormattingDefaults::migratingLegacyBuiltIns({c.stored});
        ASSERT_EQ(migrated.size(), 1);
        EXPECT_EQ(migrated[0], c.expected) << c.name;
        EXPECT_EQ(migrated[0].name, c.expected.name) << c.name;
    }
}

TEST(FormattingProfile, JsonKeepsKeyOrderAndRoundTrips) {
    const QList<FormattingProfile> list = {{"plain", "Plain \"quoted\"\n", "", true},
                                           {"3F2504E0-4F89-11D3-9A0C-0305E82C3301", "Мой", "x\\y", false}};
    const QByteArray json = FormattingProfile::encodeList(list);
    EXPECT_TRUE(
        json.startsWith(R"([{"id":"plain","name":"Plain \"quoted\"\n","systemInstruction":"","enabled":true},)"));
    EXPECT_EQ(FormattingProfile::decodeList(json), list);
}

TEST(FormattingProfile, DecodingIsAllOrNothing) {
    const char* bad[] = {
        R"([{"id":"plain","name":"Plain","systemInstruction":""}])",
        R"([{"id":"plain","name":"Plain","systemInstruction":"","enabled":1}])",
        R"([{"id":"plain","name":"Plain","systemInstruction":"","enabled":true}, 5])",
        R"({"id":"plain"})",
        R"([{"id":"pla)",
    };
    for (const char* json : bad) {
        EXPECT_FALSE(FormattingProfile::decodeList(json)) << json;
    }
    const auto extra =
        FormattingProfile::decodeList(R"([{"id":"a","name":"b","systemInstruction":"c","enabled":true,"x":1}])");
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->size(), 1);
    EXPECT_EQ(FormattingProfile::decodeList("[]"), QList<FormattingProfile>{});
}

TEST(FormattingProfile, ApplicationMapJson) {
    const QMap<QString, QString> map = {{"org.gnome.Evolution", "email"}, {"code", "code"}};
    EXPECT_EQ(FormattingProfile::decodeMap(FormattingProfile::encodeMap(map)), map);
    EXPECT_EQ(FormattingProfile::decodeMap("{}"), (QMap<QString, QString>{}));
    EXPECT_FALSE(FormattingProfile::decodeMap(R"({"a": 1})"));
    EXPECT_FALSE(FormattingProfile::decodeMap(R"(["a"])"));
}

} // namespace

// The stored JSON may hold any escape the reader accepts; writing it back must give the same strings, or an id
// changes under the application map that refers to it.
TEST(FormattingProfile, EncodingRoundTripsEveryStringExactly) {
    const QByteArray stored = R"([{"id":"x\ud800y","name":"n\"\\\n\u0001é😀","systemInstruction":"i","enabled":true}])";
    const auto profiles = FormattingProfile::decodeList(stored);
    ASSERT_TRUE(profiles);
    ASSERT_EQ(profiles->size(), 1);
    const QString id = profiles->at(0).id;
    EXPECT_EQ(id.size(), 3);
    EXPECT_TRUE(id.at(1).isHighSurrogate());

    const auto again = FormattingProfile::decodeList(FormattingProfile::encodeList(*profiles));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->at(0).id, id);
    EXPECT_EQ(again->at(0).name, profiles->at(0).name);

    const QMap<QString, QString> map{{QStringLiteral("org.example.App"), id}, {QStringLiteral("b"), "plain"}};
    const auto mapAgain = FormattingProfile::decodeMap(FormattingProfile::encodeMap(map));
    ASSERT_TRUE(mapAgain);
    EXPECT_EQ(*mapAgain, map);
    EXPECT_EQ(mapAgain->value(QStringLiteral("org.example.App")), again->at(0).id);
    EXPECT_EQ(FormattingProfile::encodeMap({{"a", "b"}, {"c", "é"}}), QByteArray("{\"a\":\"b\",\"c\":\"é\"}"));
}
