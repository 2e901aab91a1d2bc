#include "Services/L10n.h"
#include "Platform/SystemLog.h"

#include <gtest/gtest.h>

namespace {

TEST(L10n, LooksUpTexts) {
    EXPECT_EQ(tr("status.idle"), "Ready");
    EXPECT_EQ(tr("menubar.status.loadingModel"), "Loading model...");
    EXPECT_EQ(tr("profile.plain"), "Plain");
    EXPECT_EQ(tr("lang.auto"), "Auto-detect");
    // Non-ASCII texts compare byte for byte in UTF-8.
    EXPECT_EQ(tr("settings.shortcuts.preset.globe").toUtf8(), QByteArray("\xF0\x9F\x8C\x90 Globe Key"));
    EXPECT_EQ(tr("menubar.actions.settings").toUtf8(), QByteArray("Settings\xE2\x80\xA6"));
    EXPECT_EQ(tr("settings.formatting.appMap.subtitle"),
              "Anything not in the list is formatted with the \"Plain\" profile.");
}

TEST(L10n, TextsUseTheLinuxWording) {
    EXPECT_EQ(tr("settings.injection.simulateKeypresses.desc"),
              "Types each character individually instead of pasting. Useful for apps that don't support Ctrl+V "
              "(e.g., Emacs, terminals).");
    EXPECT_EQ(tr("settings.formatting.appMap.hidden"),
              QString::fromUtf8("%d hidden — mapped apps that aren't installed on this computer. They reappear once "
                                "installed."));
    EXPECT_TRUE(tr("onboarding.done.subtitle").startsWith("Quillmic lives in the panel. "));
    EXPECT_TRUE(tr("onboarding.welcome.subtitle").contains(QString::fromUtf8("right on your computer — no cloud")));
    EXPECT_TRUE(tr("settings.shortcuts.globeKeyInstructions.body").contains("cannot"));
    // No text on screen names a Mac-only thing.
    for (auto it = L10n::table().cbegin(); it != L10n::table().cend(); ++it) {
        for (const char* macOnly : {"Cmd", "System Settings", "Mac", "menu bar", "Do Nothing"}) {
            EXPECT_FALSE(it.value().contains(QLatin1String(macOnly))) << qPrintable(it.key()) << ": " << macOnly;
        }
    }
}

TEST(L10n, SessionTextsPickTheWayTheSessionGrantsTheKeyboard) {
    const QString desc = QStringLiteral("settings.permissions.accessibility.desc");
    // X11: the key's own text, whatever the portal would say.
    EXPECT_EQ(trSession(desc, false, true), tr(desc));
    // Wayland with a virtual keyboard: its wording; with the portal: the dialog's.
    EXPECT_EQ(trSession(desc, true, false), tr(desc + QStringLiteral(".wayland")));
    EXPECT_EQ(trSession(desc, true, true), tr(desc + QStringLiteral(".portal")));
    EXPECT_TRUE(tr(desc + QStringLiteral(".portal")).contains(QStringLiteral("remote control of the keyboard")));
    // A key without a portal variant falls back to the Wayland one.
    const QString title = QStringLiteral("settings.permissions.accessibility.title");
    EXPECT_EQ(trSession(title, true, true), tr(title + QStringLiteral(".wayland")));
}

TEST(L10n, AMissingKeyIsShownAndLoggedEveryTime) {
    QList<SystemLog::Entry> entries;
    SystemLog::setSink([&](const SystemLog::Entry& e) { entries << e; });
    EXPECT_EQ(tr("no.such.key"), "no.such.key");
    EXPECT_EQ(tr("no.such.key"), "no.such.key");
    SystemLog::setSink(nullptr);
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].subsystem, "tech.zembo.app");
    EXPECT_EQ(entries[0].category, "Localization");
    EXPECT_EQ(entries[0].level, SystemLog::Level::Error);
    EXPECT_EQ(entries[0].message, "Missing L10n key: no.such.key");
}

TEST(L10n, Formats) {
    EXPECT_EQ(L10n::format(tr("status.error"), {QStringLiteral("disk %d full")}), "Error: disk %d full");
    EXPECT_TRUE(
        L10n::format(tr("settings.formatting.appMap.hidden"), {3}).startsWith(QString::fromUtf8("3 hidden — mapped")));
    EXPECT_EQ(L10n::format(tr("menubar.status.modelLoaded"), {QStringLiteral("Quillmic Medium")}),
              "Model loaded: Quillmic Medium");
    // An unfilled placeholder is shown as it is.
    EXPECT_EQ(L10n::format(tr("status.error"), {}), "Error: %@");
}

} // namespace
