#pragma once
// Whether the window toolkit will find a display for the window. Checked
// before the toolkit starts, since without one it aborts the process.
namespace papyra {

// Looks at the platform asked for (the "-platform" option, else
// QT_QPA_PLATFORM) and at DISPLAY, WAYLAND_DISPLAY and a "-display" option.
// A platform that needs no display server (offscreen, minimal, vnc, linuxfb,
// eglfs, ...) or one this check does not know is taken to work.
bool display_available(int argc, char** argv);

// The line printed when it is not.
extern const char* const NO_DISPLAY_MESSAGE;

}  // namespace papyra
