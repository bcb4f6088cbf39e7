#include "app/display.h"

#include <QByteArray>
#include <QByteArrayList>

#include <cstdlib>
#include <cstring>

namespace papyra {

const char* const NO_DISPLAY_MESSAGE =
    "Error: no display: set DISPLAY or WAYLAND_DISPLAY, or use the commands search, reindex, "
    "backfill, convert and mcp, which need none";

namespace {

bool is_set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// The value of a toolkit option given as "-name value" or "--name value".
QByteArray option(int argc, char** argv, const char* name) {
    for (int i = 1; i + 1 < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] == '-' && arg[1] == '-') ++arg;
        if (arg[0] == '-' && std::strcmp(arg + 1, name) == 0) return QByteArray(argv[i + 1]);
    }
    return {};
}

}  // namespace

bool display_available(int argc, char** argv) {
#if defined(__APPLE__) || defined(_WIN32)
    (void)argc;
    (void)argv;
    return true;
#else
    const bool x11 = is_set("DISPLAY") || !option(argc, argv, "display").isEmpty();
    const bool wayland = is_set("WAYLAND_DISPLAY");
    QByteArray asked = option(argc, argv, "platform");
    if (asked.isEmpty()) asked = qgetenv("QT_QPA_PLATFORM");
    if (asked.isEmpty()) return x11 || wayland;  // the toolkit's default is one of the two
    // A list such as "wayland;xcb" is tried in order; platform options
    // follow a colon ("offscreen:fontengine=freetype").
    for (const QByteArray& entry : asked.split(';')) {
        const QByteArray name = entry.split(':').first().trimmed();
        if (name == "xcb") {
            if (x11) return true;
        } else if (name.startsWith("wayland")) {
            if (wayland) return true;
        } else if (!name.isEmpty()) {
            return true;  // offscreen, minimal, vnc, linuxfb, eglfs and others need no server
        }
    }
    return false;
#endif
}

}  // namespace papyra
