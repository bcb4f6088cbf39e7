#include "ui/window_start.h"
namespace papyra {
int run_window(int&, char**) { return 0; }  // replaced by the window
}
