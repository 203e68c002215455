// Sanitizer settings of rtsp-test-server, read by the sanitizer runtimes of
// an ASan build and unused otherwise. ASAN_OPTIONS and LSAN_OPTIONS from the
// environment still override them.
//
// GLib's constructor allocates the first block of its quark table, and
// GLib abandons a block when the table grows, since lock-free readers may
// still hold it: GStreamer makes enough quarks that the first block is
// always abandoned, and LeakSanitizer reports it. The suppression matches
// only memory allocated while shared libraries initialise (_dl_init), which
// in this program is only GLib and GStreamer with their plugins; every
// leak made later, by the server or by GStreamer on its behalf, is still
// reported. To see that frame, stacks of allocations are unwound in full:
// GLib is built without frame pointers, which ends the fast unwinder at
// g_malloc.

extern "C" {

__attribute__((used, visibility("default"))) const char* __asan_default_options()
{
	return "fast_unwind_on_malloc=0";
}

__attribute__((used, visibility("default"))) const char* __lsan_default_options()
{
	// The list of suppressions used would end up in every test's output.
	return "print_suppressions=0";
}

__attribute__((used, visibility("default"))) const char* __lsan_default_suppressions()
{
	return "leak:_dl_init\n";
}

} // extern "C"
