#include "Platform/x11/X11UnicodeTyping.h"

#include <QList>

namespace X11UnicodeTyping {

namespace {
constexpr Keysym kReturn = 0xff0d;
constexpr Keysym kTab = 0xff09;
constexpr Keysym kUnicodeKeysymBase = 0x01000000;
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
        } else if (codePoint >= 0x100 && codePoint <= 0x10ffff) {
            keysyms.push_back(kUnicodeKeysymBase | codePoint);
        }
    }
    return keysyms;
}

} // namespace X11UnicodeTyping
