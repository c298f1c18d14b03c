// fontconfig and D-Bus keep their caches until the process ends; the leak checker would report
// them as soon as any text has been drawn or a window shown on X11.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
