// fontconfig keeps its process-wide configuration until exit (FcInit without FcFini, which is
// unsafe while other threads may still use it); LeakSanitizer should not count that block.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
