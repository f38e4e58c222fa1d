// Sanitizer settings of the GStreamer tests, read by the sanitizer runtimes at start-up (no effect
// in other builds). GLib's own start-up allocations, made while the dynamic loader runs its
// initialisers, are not seen as referenced by LeakSanitizer: they are suppressed by the loader's
// frame, so that no allocation of a test or an element ever is. Telling them apart needs the
// whole stack of each allocation (GLib has no frame pointers).
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\n"; }
