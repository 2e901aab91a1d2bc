#include "Platform/DisplaySession.h"
#include "Platform/wayland/WaylandAccessibilityTrust.h"
#include "Platform/wayland/WaylandFrontmostApplication.h"
#include "Platform/wayland/WaylandKeymap.h"
#include "Platform/x11/X11UnicodeTyping.h"
#include "UI/Settings/ShortcutSettingsView.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <xkbcommon/xkbcommon.h>

#include <set>

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// The keysym the client sees at a key, reading the keymap text as a compositor's client would.
xkb_keysym_t keysymAt(const QByteArray& keymapText, unsigned evdevCode, bool shift) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* keymap = xkb_keymap_new_from_string(context, keymapText.constData(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                    XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_keysym_t keysym = XKB_KEY_NoSymbol;
    if (keymap) {
        xkb_state* state = xkb_state_new(keymap);
        if (shift) {
            xkb_state_update_key(state, 42 + 8, XKB_KEY_DOWN);
        }
        keysym = xkb_state_key_get_one_sym(state, evdevCode + 8);
        xkb_state_unref(state);
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
    return keysym;
}

} // namespace

class WaylandRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startupChoice_data() {
        QTest::addColumn<QString>("sessionType");
        QTest::addColumn<QString>("waylandDisplay");
        QTest::addColumn<bool>("waylandSocket");
        QTest::addColumn<QString>("requested");
        QTest::addColumn<std::optional<QString>>("platform");
        QTest::addColumn<bool>("needsX11");
        QTest::addColumn<bool>("notice");
        const std::optional<QString> keep;
        const std::optional<QString> xcb = QStringLiteral("xcb");
        QTest::newRow("X11 session") << "x11"
                                     << "" << false << "" << keep << true << false;
        QTest::newRow("Wayland session") << "wayland"
                                         << "wayland-0" << true << "" << xcb << true << false;
        QTest::newRow("Wayland display, no session type") << ""
                                                          << "wayland-0" << true << "" << xcb << true << false;
        QTest::newRow("console login keeps tty") << "tty"
                                                 << "wayland-1" << true << "" << xcb << true << false;
        QTest::newRow("a live socket wins over the session type") << "x11"
                                                                  << "wayland-0" << true << "" << xcb << true << false;
        QTest::newRow("stray Wayland display without its socket")
            << "wayland"
            << "wayland-0" << false << "" << keep << true << false;
        QTest::newRow("only the session type") << "wayland"
                                               << "" << false << "" << xcb << true << false;
        QTest::newRow("user chose wayland") << "wayland"
                                            << "wayland-0" << true << "wayland" << xcb << true << true;
        QTest::newRow("user chose wayland with xcb after it")
            << "tty"
            << "wayland-0" << true << "wayland;xcb" << xcb << true << true;
        QTest::newRow("user chose xcb with options") << "wayland"
                                                     << "wayland-0" << true << "xcb:nograb" << keep << true << false;
        QTest::newRow("user chose offscreen") << "x11"
                                              << "" << false << "offscreen" << keep << false << false;
        QTest::newRow("user chose wayland on X11") << "x11"
                                                   << "" << false << "wayland" << keep << false << false;
    }

    void startupChoice() {
        QFETCH(QString, sessionType);
        QFETCH(QString, waylandDisplay);
        QFETCH(bool, waylandSocket);
        QFETCH(QString, requested);
        QFETCH(std::optional<QString>, platform);
        QFETCH(bool, needsX11);
        QFETCH(bool, notice);
        const DisplaySession::StartupChoice choice = DisplaySession::startupChoice(
            {sessionType, waylandDisplay, QStringLiteral(":0"), requested, waylandSocket});
        QCOMPARE(choice.platform, platform);
        QCOMPARE(choice.needsX11Display, needsX11);
        QCOMPARE(!choice.overrideNotice.isEmpty(), notice);
        if (notice) {
            QVERIFY(choice.overrideNotice.contains(requested));
        }
    }

    void missingDisplayNamesWhatIsMissing() {
        const DisplaySession::Environment wayland{QStringLiteral("wayland"), QStringLiteral("wayland-0"), {}, {}, true};
        QVERIFY(DisplaySession::missingDisplayMessage(wayland, false).contains(QStringLiteral("Xwayland")));
        const DisplaySession::Environment none{QStringLiteral("tty"), {}, {}, {}};
        QVERIFY(DisplaySession::missingDisplayMessage(none, false).contains(QStringLiteral("DISPLAY is not set")));
        const DisplaySession::Environment dead{QStringLiteral("x11"), {}, QStringLiteral(":77"), {}};
        QVERIFY(DisplaySession::missingDisplayMessage(dead, false).contains(QStringLiteral("\":77\"")));
        QVERIFY(DisplaySession::missingDisplayMessage(dead, true).isEmpty());
    }

    void keymapTypesTheUsLayoutAndAddsWhatItLacks() {
        const WaylandKeymap base;
        QVERIFY(base.isValid());
        // The evdev US map leaves 17 keycodes below 256 empty.
        QVERIFY(base.spareKeyCount() >= 10);
        // The layout's own keys: a at KEY_A (30), A with Shift, ! as Shift+1 (KEY_1 = 2).
        QCOMPARE(base.keyForKeysym(XKB_KEY_a), (WaylandKeymap::Key{30, false}));
        QCOMPARE(base.keyForKeysym(XKB_KEY_A), (WaylandKeymap::Key{30, true}));
        QCOMPARE(base.keyForKeysym(XKB_KEY_exclam), (WaylandKeymap::Key{2, true}));
        QVERIFY(!base.keyForKeysym(XKB_KEY_eacute));

        const std::vector<X11UnicodeTyping::Keysym> text = X11UnicodeTyping::keysymsForText(QStringLiteral("éa日😀É"));
        const WaylandKeymap extended(text);
        QVERIFY(extended.isValid());
        std::set<unsigned> codes;
        for (const auto keysym : text) {
            const std::optional<WaylandKeymap::Key> key = extended.keyForKeysym(keysym);
            QVERIFY2(key, qPrintable(QString::number(keysym, 16)));
            // What a client reading the sent text gets at that key.
            QCOMPARE(keysymAt(extended.text(), key->evdevCode, key->shift), xkb_keysym_t(keysym));
            codes.insert(key->evdevCode);
        }
        QCOMPARE(codes.size(), text.size());
        // The US keys stay where they were.
        QCOMPARE(keysymAt(extended.text(), 30, false), xkb_keysym_t(XKB_KEY_a));
        QVERIFY(extended.text().endsWith('\0'));
    }

    void keymapCarriesNoMoreThanItsSpareKeys() {
        std::vector<unsigned long> many;
        for (unsigned codePoint = 0x4E00; many.size() < 300; ++codePoint) {
            many.push_back(0x01000000 | codePoint);
        }
        const WaylandKeymap keymap(many);
        QVERIFY(keymap.isValid());
        QVERIFY(keymap.keyForKeysym(many.front()));
        QVERIFY(!keymap.keyForKeysym(many.back()));
        QVERIFY(!keymap.keyForKeysym(many[keymap.spareKeyCount()]));
        QVERIFY(keymap.keyForKeysym(many[keymap.spareKeyCount() - 1]));
    }

    void appIdsResolveToDesktopEntries_data() {
        QTest::addColumn<QString>("appId");
        QTest::addColumn<std::optional<QString>>("bundle");
        QTest::addColumn<bool>("terminal");
        QTest::newRow("entry id") << "org.telegram.desktop"
                                  << std::optional<QString>(QStringLiteral("org.telegram.desktop")) << false;
        QTest::newRow("StartupWMClass") << "konsole" << std::optional<QString>(QStringLiteral("org.kde.konsole"))
                                        << true;
        QTest::newRow("id in another case") << "Code" << std::optional<QString>(QStringLiteral("code")) << false;
        QTest::newRow("no entry: the id itself")
            << "org.example.Tool" << std::optional<QString>(QStringLiteral("org.example.Tool")) << false;
        QTest::newRow("terminal without an entry") << "foot" << std::optional<QString>(QStringLiteral("foot")) << true;
        QTest::newRow("no app id") << "" << std::optional<QString>() << false;
    }

    void appIdsResolveToDesktopEntries() {
        QFETCH(QString, appId);
        QFETCH(std::optional<QString>, bundle);
        QFETCH(bool, terminal);
        const QList<DesktopEntries::Entry> entries{
            {QStringLiteral("org.telegram.desktop"), {}, {QStringLiteral("Network")}},
            {QStringLiteral("org.kde.konsole"), QStringLiteral("konsole"), {QStringLiteral("TerminalEmulator")}},
            {QStringLiteral("code"), {}, {QStringLiteral("Development")}},
        };
        const RunningApplication app = WaylandFrontmostApplication::resolve(appId, entries);
        QCOMPARE(app.bundleIdentifier, bundle);
        QCOMPARE(app.isTerminal, terminal);
    }

    void toggleCommandStartsThisBinary() {
        QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/quillmic toggle XXXXXX"));
        const QString binary = folder.filePath(QStringLiteral("quillmic"));
        const QString other = folder.filePath(QStringLiteral("other"));
        for (const QString& path : {binary, other}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::link(binary, folder.filePath(QStringLiteral("link"))));
        // PATH finds this binary, also through a link: the short form.
        QCOMPARE(ShortcutSettingsView::toggleCommand(binary, binary), QStringLiteral("quillmic --toggle"));
        QCOMPARE(ShortcutSettingsView::toggleCommand(binary, folder.filePath(QStringLiteral("link"))),
                 QStringLiteral("quillmic --toggle"));
        // PATH finds another one, or none: this binary's path, quoted for its spaces.
        const QString full = u'"' + binary + QStringLiteral("\" --toggle");
        QCOMPARE(ShortcutSettingsView::toggleCommand(binary, other), full);
        QCOMPARE(ShortcutSettingsView::toggleCommand(binary, QString()), full);
    }

    void grantFollowsTheVirtualKeyboard() {
        QVERIFY(WaylandAccessibilityTrust::missingFor(
                    true, {QStringLiteral("wl_seat"), QStringLiteral("zwp_virtual_keyboard_manager_v1")})
                    .isEmpty());
        QVERIFY(WaylandAccessibilityTrust::missingFor(true, {QStringLiteral("wl_seat")})
                    .contains(QStringLiteral("remote control of the keyboard")));
        QVERIFY(!WaylandAccessibilityTrust::missingFor(false, {}).isEmpty());
    }
};

QTEST_GUILESS_MAIN(WaylandRulesTest)
#include "WaylandRulesTest.moc"
