// Entry point: settings first, then either one command or the strip window.
#include "settings/error.h"
#include "settings/settings.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    (void)argc; (void)argv;
    try {
        papyra::apply_config(papyra::_load_config(), papyra::_app_dir());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 1;
    }
    return 0;
}
