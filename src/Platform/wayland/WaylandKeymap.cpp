#include "Platform/wayland/WaylandKeymap.h"

#include <xkbcommon/xkbcommon.h>

#include <string>

namespace {

// XKB keycodes are evdev codes + 8; X clients (through Xwayland) see no keycode above 255.
constexpr unsigned kEvdevOffset = 8;
constexpr unsigned kHighestKeycode = 255;

xkb_keymap* compileUsLayout(xkb_context* context) {
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    return xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
}

// Keysyms the keymap types by a key alone or with Shift on its first layout, the plain level first.
std::map<unsigned long, WaylandKeymap::Key> typedKeysyms(xkb_keymap* keymap) {
    std::map<unsigned long, WaylandKeymap::Key> keys;
    const xkb_mod_mask_t shift = xkb_mod_mask_t(1) << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
    const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), kHighestKeycode);
    for (xkb_level_index_t level = 0; level < 2; ++level) {
        for (xkb_keycode_t keycode = xkb_keymap_min_keycode(keymap); keycode <= last; ++keycode) {
            if (keycode < kEvdevOffset || level >= xkb_keymap_num_levels_for_key(keymap, keycode, 0)) {
                continue;
            }
            xkb_mod_mask_t masks[4];
            const size_t maskCount = xkb_keymap_key_get_mods_for_level(keymap, keycode, 0, level, masks, 4);
            const xkb_mod_mask_t wanted = level == 0 ? 0 : shift;
            bool reachable = false;
            for (size_t i = 0; i < maskCount; ++i) {
                reachable = reachable || masks[i] == wanted;
            }
            const xkb_keysym_t* symbols = nullptr;
            if (!reachable || xkb_keymap_key_get_syms_by_level(keymap, keycode, 0, level, &symbols) != 1) {
                continue;
            }
            keys.try_emplace(symbols[0], WaylandKeymap::Key{keycode - kEvdevOffset, level == 1});
        }
    }
    return keys;
}

} // namespace

WaylandKeymap::WaylandKeymap(const std::vector<unsigned long>& extraKeysyms)
    : context(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {
    if (!context) {
        return;
    }
    xkb_keymap* base = compileUsLayout(context);
    if (!base) {
        return;
    }
    keys = typedKeysyms(base);
    const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(base), kHighestKeycode);
    for (xkb_keycode_t keycode = xkb_keymap_min_keycode(base); keycode <= last; ++keycode) {
        if (keycode >= kEvdevOffset && xkb_keymap_key_get_name(base, keycode) &&
            xkb_keymap_num_layouts_for_key(base, keycode) == 0) {
            spareKeycodes.push_back(keycode);
        }
    }

    std::string symbols;
    std::size_t used = 0;
    for (const unsigned long keysym : extraKeysyms) {
        if (keys.count(keysym) || used == spareKeycodes.size()) {
            continue;
        }
        char name[64];
        if (xkb_keysym_get_name(xkb_keysym_t(keysym), name, sizeof name) <= 0) {
            continue;
        }
        const xkb_keycode_t keycode = spareKeycodes[used++];
        symbols += std::string("    key <") + xkb_keymap_key_get_name(base, keycode) + "> { [ " + name + " ] };\n";
        keys.emplace(keysym, Key{keycode - kEvdevOffset, false});
    }

    if (symbols.empty()) {
        keymap = base;
    } else {
        xkb_keymap_unref(base);
        // The US layout's own components, with our keys on the empty keycodes.
        const std::string source = "xkb_keymap {\n"
                                   "  xkb_keycodes { include \"evdev+aliases(qwerty)\" };\n"
                                   "  xkb_types { include \"complete\" };\n"
                                   "  xkb_compat { include \"complete\" };\n"
                                   "  xkb_symbols { include \"pc+us+inet(evdev)\"\n" +
                                   symbols + "  };\n};\n";
        keymap =
            xkb_keymap_new_from_string(context, source.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (!keymap) {
            keys.clear();
            return;
        }
    }
    if (char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1)) {
        keymapText = QByteArray(text);
        keymapText.append('\0');
        free(text);
    }
}

WaylandKeymap::~WaylandKeymap() {
    if (keymap) {
        xkb_keymap_unref(keymap);
    }
    if (context) {
        xkb_context_unref(context);
    }
}

std::optional<WaylandKeymap::Key> WaylandKeymap::keyForKeysym(unsigned long keysym) const {
    if (const auto found = keys.find(keysym); found != keys.end()) {
        return found->second;
    }
    return std::nullopt;
}
