// The window module's entry point, found by name when the program starts the
// window. Everything of the core it uses resolves to the executable's copy,
// so the program checks the build token below before it calls in.
#include "generated/build_id.h"
#include "ui/window_start.h"

// A function rather than an exported array: a sanitizer build would tie an
// exported array to helper symbols of its own.
extern "C" __attribute__((visibility("default"))) const char* papyra_window_build() {
    return PAPYRA_BUILD_ID;
}

extern "C" __attribute__((visibility("default"))) int papyra_window_main(int* argc, char** argv) {
    return papyra::run_window(*argc, argv);
}
