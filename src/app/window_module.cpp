// The window module's entry point, found by name when the program starts the
// window. Everything of the core it uses resolves to the executable's copy.
#include "ui/window_start.h"

extern "C" __attribute__((visibility("default"))) int papyra_window_main(int* argc, char** argv) {
    return papyra::run_window(*argc, argv);
}
