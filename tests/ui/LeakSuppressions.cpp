// Fontconfig keeps its pattern cache for the life of the process by design; the window
// tests render text, so LeakSanitizer would report that cache after every run. On a real X
// server (the tests under a window manager) Qt's platform plugin also talks to D-Bus, whose
// library keeps its connection data until exit.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
