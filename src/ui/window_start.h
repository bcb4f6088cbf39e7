#pragma once
// Starts the strip window: the application object, the style sheet, the
// window, and the event loop, whose result is the exit status.
namespace papyra {
int run_window(int& argc, char** argv);
}
