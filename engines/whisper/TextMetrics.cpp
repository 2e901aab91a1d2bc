#include "whisper/TextMetrics.h"

#include <zlib.h>

#include <vector>

namespace qm::whisper {

double compressionRatio(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    uLongf size = compressBound(uLong(text.size()));
    std::vector<Bytef> out(size);
    if (compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK) {
        return 0;
    }
    return double(text.size()) / double(size);
}

std::string toValidUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto c = uint8_t(s[i]);
        int length = 0;
        uint8_t low = 0x80, high = 0xbf; // allowed range of the second byte
        if (c < 0x80) {
            out += char(c);
            ++i;
            continue;
        } else if (c >= 0xc2 && c <= 0xdf) {
            length = 2;
        } else if (c >= 0xe0 && c <= 0xef) {
            length = 3;
            low = c == 0xe0 ? 0xa0 : 0x80;
            high = c == 0xed ? 0x9f : 0xbf;
        } else if (c >= 0xf0 && c <= 0xf4) {
            length = 4;
            low = c == 0xf0 ? 0x90 : 0x80;
            high = c == 0xf4 ? 0x8f : 0xbf;
        }
        size_t valid = 1;
        if (length > 0) {
            for (; valid < size_t(length) && i + valid < s.size(); ++valid) {
                const auto cc = uint8_t(s[i + valid]);
                const uint8_t lo = valid == 1 ? low : 0x80, hi = valid == 1 ? high : 0xbf;
                if (cc < lo || cc > hi) {
                    break;
                }
            }
        }
        if (length > 0 && valid == size_t(length)) {
            out.append(s.substr(i, valid));
        } else {
            out += "\xef\xbf\xbd";
        }
        i += valid;
    }
    return out;
}

} // namespace qm::whisper
