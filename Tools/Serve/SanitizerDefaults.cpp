// Sanitizer settings of streamhost, read by the sanitizer runtimes of an
// ASan build and unused otherwise. ASAN_OPTIONS and LSAN_OPTIONS from the
// environment still override them.
//
// serve loads GLib, whose constructor allocates the first block of its quark
// table; GLib abandons that block when the table grows (lock-free readers
// may still hold it), and GStreamer makes enough quarks that it always
// does, so LeakSanitizer reports it. The suppression matches only memory
// allocated while shared libraries initialise (_dl_init); every leak made
// later is still reported. To see that frame, allocation stacks are unwound
// in full: GLib is built without frame pointers, which ends the fast
// unwinder at g_malloc. (rtsp-test-server does the same.)

extern "C" {

__attribute__((used, visibility("default"))) const char* __asan_default_options()
{
	return "fast_unwind_on_malloc=0";
}

__attribute__((used, visibility("default"))) const char* __lsan_default_options()
{
	return "print_suppressions=0";
}

__attribute__((used, visibility("default"))) const char* __lsan_default_suppressions()
{
	return "leak:_dl_init\n";
}

} // extern "C"
