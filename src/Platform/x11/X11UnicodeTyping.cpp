#include "Platform/x11/X11UnicodeTyping.h"

#include <QList>

#include <xkbcommon/xkbcommon.h>

namespace X11UnicodeTyping {

namespace {
constexpr Keysym kReturn = 0xff0d;
constexpr Keysym kTab = 0xff09;
} // namespace

std::vector<Keysym> keysymsForText(const QString& text) {
    std::vector<Keysym> keysyms;
    const QList<uint> codePoints = text.toUcs4();
    for (qsizetype i = 0; i < codePoints.size(); ++i) {
        const uint codePoint = codePoints[i];
        if (codePoint == '\r') {
            keysyms.push_back(kReturn);
            if (i + 1 < codePoints.size() && codePoints[i + 1] == '\n') {
                ++i;
            }
        } else if (codePoint == '\n') {
            keysyms.push_back(kReturn);
        } else if (codePoint == '\t') {
            keysyms.push_back(kTab);
        } else if ((codePoint >= 0x20 && codePoint <= 0x7e) || (codePoint >= 0xa0 && codePoint <= 0xff)) {
            keysyms.push_back(codePoint);
        } else if (codePoint >= 0x100) {
            // A key that types the character in the user's layout carries the named keysym (Cyrillic_zhe, not
            // U+0436), which is what a compositor looks the keysym up by.
            if (const xkb_keysym_t keysym = xkb_utf32_to_keysym(codePoint); keysym != XKB_KEY_NoSymbol) {
                keysyms.push_back(keysym);
            }
        }
    }
    return keysyms;
}

} // namespace X11UnicodeTyping
