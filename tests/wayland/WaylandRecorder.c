// A native Wayland window that records what reaches it: every typed character and every paste, appended as
// UTF-8 to the file it is given. With --terminal it pastes on Ctrl+Shift+V, and Ctrl+V inserts a literal
// marker, as terminal emulators do. It creates "<file>.focused" once the keyboard focus is its own.
//   wayland-recorder --app-id ID [--terminal] FILE
#define _GNU_SOURCE
#include "xdg-shell-client-protocol.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

struct recorder {
    struct wl_compositor* compositor;
    struct wl_shm* shm;
    struct wl_seat* seat;
    struct wl_keyboard* keyboard;
    struct xdg_wm_base* wm_base;
    struct wl_data_device_manager* data_manager;
    struct wl_data_device* data_device;
    struct wl_data_offer* selection;
    char selection_type[64];
    struct wl_surface* surface;
    struct xkb_context* xkb;
    struct xkb_keymap* keymap;
    struct xkb_state* state;
    const char* path;
    bool terminal;
    bool running;
};

static void record(struct recorder* r, const char* text, size_t length) {
    FILE* out = fopen(r->path, "a");
    if (!out) {
        return;
    }
    fwrite(text, 1, length, out);
    fclose(out);
}

static void paste(struct recorder* r, struct wl_display* display) {
    if (!r->selection || !r->selection_type[0]) {
        record(r, "<no-selection>", 14);
        return;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    wl_data_offer_receive(r->selection, r->selection_type, fds[1]);
    close(fds[1]);
    // The source may be this connection's own peer; keep the connection flowing while reading.
    wl_display_flush(display);
    char buffer[4096];
    size_t used = 0;
    for (;;) {
        ssize_t n = read(fds[0], buffer + used, sizeof buffer - used);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || used + (size_t)n >= sizeof buffer) {
            if (n > 0) {
                used += (size_t)n;
            }
            break;
        }
        used += (size_t)n;
    }
    close(fds[0]);
    record(r, buffer, used);
}

static void offer_mime(void* data, struct wl_data_offer* offer, const char* type) {
    struct recorder* r = data;
    (void)offer;
    // The first text type offered, UTF-8 ones preferred.
    const bool utf8 = strcmp(type, "text/plain;charset=utf-8") == 0 || strcmp(type, "UTF8_STRING") == 0;
    if (utf8 || (!r->selection_type[0] && strcmp(type, "text/plain") == 0)) {
        snprintf(r->selection_type, sizeof r->selection_type, "%s", type);
    }
}
static void offer_source_actions(void* d, struct wl_data_offer* o, uint32_t a) {
    (void)d, (void)o, (void)a;
}
static void offer_action(void* d, struct wl_data_offer* o, uint32_t a) {
    (void)d, (void)o, (void)a;
}
static const struct wl_data_offer_listener offer_listener = {offer_mime, offer_source_actions, offer_action};

static void device_data_offer(void* data, struct wl_data_device* device, struct wl_data_offer* offer) {
    (void)device;
    struct recorder* r = data;
    r->selection_type[0] = 0;
    wl_data_offer_add_listener(offer, &offer_listener, r);
}
static void device_enter(void* d, struct wl_data_device* dev, uint32_t s, struct wl_surface* su, wl_fixed_t x,
                         wl_fixed_t y, struct wl_data_offer* o) {
    (void)d, (void)dev, (void)s, (void)su, (void)x, (void)y, (void)o;
}
static void device_leave(void* d, struct wl_data_device* dev) {
    (void)d, (void)dev;
}
static void device_motion(void* d, struct wl_data_device* dev, uint32_t t, wl_fixed_t x, wl_fixed_t y) {
    (void)d, (void)dev, (void)t, (void)x, (void)y;
}
static void device_drop(void* d, struct wl_data_device* dev) {
    (void)d, (void)dev;
}
static void device_selection(void* data, struct wl_data_device* device, struct wl_data_offer* offer) {
    (void)device;
    struct recorder* r = data;
    if (r->selection && r->selection != offer) {
        wl_data_offer_destroy(r->selection);
    }
    r->selection = offer;
}
static const struct wl_data_device_listener device_listener = {device_data_offer, device_enter, device_leave,
                                                               device_motion,     device_drop,  device_selection};

static struct wl_display* the_display;

static void keyboard_keymap(void* data, struct wl_keyboard* keyboard, uint32_t format, int fd, uint32_t size) {
    (void)keyboard;
    struct recorder* r = data;
    char* text = mmap(NULL, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || text == MAP_FAILED) {
        return;
    }
    struct xkb_keymap* keymap =
        xkb_keymap_new_from_string(r->xkb, text, XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    munmap(text, size);
    if (!keymap) {
        fprintf(stderr, "wayland-recorder: keymap did not compile\n");
        return;
    }
    if (r->state) {
        xkb_state_unref(r->state);
        xkb_keymap_unref(r->keymap);
    }
    r->keymap = keymap;
    r->state = xkb_state_new(keymap);
}
static void keyboard_enter(void* data, struct wl_keyboard* k, uint32_t s, struct wl_surface* su, struct wl_array* a) {
    (void)k, (void)s, (void)su, (void)a;
    struct recorder* r = data;
    char marker[4096];
    snprintf(marker, sizeof marker, "%s.focused", r->path);
    FILE* f = fopen(marker, "w");
    if (f) {
        fclose(f);
    }
}
static void keyboard_leave(void* d, struct wl_keyboard* k, uint32_t s, struct wl_surface* su) {
    (void)d, (void)k, (void)s, (void)su;
}
static void keyboard_key(void* data, struct wl_keyboard* keyboard, uint32_t serial, uint32_t time, uint32_t key,
                         uint32_t state) {
    (void)keyboard, (void)serial, (void)time;
    struct recorder* r = data;
    if (!r->state || state != WL_KEYBOARD_KEY_STATE_PRESSED) {
        return;
    }
    const xkb_keycode_t code = key + 8;
    const bool control = xkb_state_mod_name_is_active(r->state, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE) > 0;
    const bool shift = xkb_state_mod_name_is_active(r->state, XKB_MOD_NAME_SHIFT, XKB_STATE_MODS_EFFECTIVE) > 0;
    if (control) {
        const xkb_keysym_t sym = xkb_keysym_to_lower(xkb_state_key_get_one_sym(r->state, code));
        if (sym == XKB_KEY_v) {
            if (shift == r->terminal) {
                paste(r, the_display);
            } else if (r->terminal) {
                record(r, "<literal-next>", 14);
            }
        }
        return;
    }
    char text[64];
    const int length = xkb_state_key_get_utf8(r->state, code, text, sizeof text);
    if (length > 0) {
        record(r, text, (size_t)length);
    }
}
static void keyboard_modifiers(void* data, struct wl_keyboard* k, uint32_t s, uint32_t depressed, uint32_t latched,
                               uint32_t locked, uint32_t group) {
    (void)k, (void)s;
    struct recorder* r = data;
    if (r->state) {
        xkb_state_update_mask(r->state, depressed, latched, locked, 0, 0, group);
    }
}
static void keyboard_repeat(void* d, struct wl_keyboard* k, int32_t rate, int32_t delay) {
    (void)d, (void)k, (void)rate, (void)delay;
}
static const struct wl_keyboard_listener keyboard_listener = {keyboard_keymap, keyboard_enter,     keyboard_leave,
                                                              keyboard_key,    keyboard_modifiers, keyboard_repeat};

// Without input devices the seat gains a keyboard only once a virtual one appears.
static void seat_capabilities(void* data, struct wl_seat* seat, uint32_t capabilities) {
    struct recorder* r = data;
    if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !r->keyboard) {
        r->keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(r->keyboard, &keyboard_listener, r);
    }
}
static void seat_name(void* d, struct wl_seat* s, const char* n) {
    (void)d, (void)s, (void)n;
}
static const struct wl_seat_listener seat_listener = {seat_capabilities, seat_name};

static void wm_ping(void* d, struct xdg_wm_base* base, uint32_t serial) {
    (void)d;
    xdg_wm_base_pong(base, serial);
}
static const struct xdg_wm_base_listener wm_listener = {wm_ping};

static void draw(struct recorder* r, int width, int height) {
    const int stride = width * 4;
    const int size = stride * height;
    int fd = memfd_create("recorder", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) != 0) {
        return;
    }
    uint32_t* pixels = mmap(NULL, (size_t)size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels != MAP_FAILED) {
        for (int i = 0; i < width * height; ++i) {
            pixels[i] = 0xFF3060A0;
        }
        munmap(pixels, (size_t)size);
    }
    struct wl_shm_pool* pool = wl_shm_create_pool(r->shm, fd, size);
    struct wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    wl_surface_attach(r->surface, buffer, 0, 0);
    wl_surface_damage(r->surface, 0, 0, width, height);
    wl_surface_commit(r->surface);
}

static void surface_configure(void* data, struct xdg_surface* surface, uint32_t serial) {
    xdg_surface_ack_configure(surface, serial);
    draw(data, 320, 240);
}
static const struct xdg_surface_listener surface_listener = {surface_configure};

static void toplevel_configure(void* d, struct xdg_toplevel* t, int32_t w, int32_t h, struct wl_array* s) {
    (void)d, (void)t, (void)w, (void)h, (void)s;
}
static void toplevel_close(void* data, struct xdg_toplevel* t) {
    (void)t;
    ((struct recorder*)data)->running = false;
}
static void toplevel_bounds(void* d, struct xdg_toplevel* t, int32_t w, int32_t h) {
    (void)d, (void)t, (void)w, (void)h;
}
static void toplevel_capabilities(void* d, struct xdg_toplevel* t, struct wl_array* c) {
    (void)d, (void)t, (void)c;
}
static const struct xdg_toplevel_listener toplevel_listener = {toplevel_configure, toplevel_close, toplevel_bounds,
                                                               toplevel_capabilities};

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    (void)version;
    struct recorder* r = data;
    if (strcmp(interface, wl_compositor_interface.name) == 0) {
        r->compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 4);
    } else if (strcmp(interface, wl_shm_interface.name) == 0) {
        r->shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
    } else if (strcmp(interface, wl_seat_interface.name) == 0) {
        r->seat = wl_registry_bind(registry, name, &wl_seat_interface, 5);
    } else if (strcmp(interface, xdg_wm_base_interface.name) == 0) {
        r->wm_base = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
    } else if (strcmp(interface, wl_data_device_manager_interface.name) == 0) {
        r->data_manager = wl_registry_bind(registry, name, &wl_data_device_manager_interface, 3);
    }
}
static void global_remove(void* d, struct wl_registry* r, uint32_t n) {
    (void)d, (void)r, (void)n;
}
static const struct wl_registry_listener registry_listener = {global, global_remove};

int main(int argc, char** argv) {
    struct recorder r = {0};
    const char* app_id = "org.quillmic.WaylandRecorder";
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--app-id") == 0 && i + 1 < argc) {
            app_id = argv[++i];
        } else if (strcmp(argv[i], "--terminal") == 0) {
            r.terminal = true;
        } else {
            r.path = argv[i];
        }
    }
    if (!r.path) {
        fprintf(stderr, "usage: wayland-recorder --app-id ID [--terminal] FILE\n");
        return 2;
    }
    the_display = wl_display_connect(NULL);
    if (!the_display) {
        fprintf(stderr, "wayland-recorder: no Wayland display\n");
        return 1;
    }
    r.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    struct wl_registry* registry = wl_display_get_registry(the_display);
    wl_registry_add_listener(registry, &registry_listener, &r);
    wl_display_roundtrip(the_display);
    if (!r.compositor || !r.shm || !r.seat || !r.wm_base || !r.data_manager) {
        fprintf(stderr, "wayland-recorder: the compositor lacks a global it needs\n");
        return 1;
    }
    xdg_wm_base_add_listener(r.wm_base, &wm_listener, &r);
    wl_seat_add_listener(r.seat, &seat_listener, &r);
    r.data_device = wl_data_device_manager_get_data_device(r.data_manager, r.seat);
    wl_data_device_add_listener(r.data_device, &device_listener, &r);

    r.surface = wl_compositor_create_surface(r.compositor);
    struct xdg_surface* xdg_surface = xdg_wm_base_get_xdg_surface(r.wm_base, r.surface);
    xdg_surface_add_listener(xdg_surface, &surface_listener, &r);
    struct xdg_toplevel* toplevel = xdg_surface_get_toplevel(xdg_surface);
    xdg_toplevel_add_listener(toplevel, &toplevel_listener, &r);
    xdg_toplevel_set_app_id(toplevel, app_id);
    xdg_toplevel_set_title(toplevel, "Recorder");
    wl_surface_commit(r.surface);

    r.running = true;
    while (r.running && wl_display_dispatch(the_display) >= 0) {
    }
    wl_display_disconnect(the_display);
    return 0;
}
