// Linked into whole GUI programs (murmo, the test field application) in AddressSanitizer builds
// only. Their desktop libraries (Mesa, fontconfig, xcb, Qt Quick) are built without frame
// pointers and keep one-off allocations for the life of the process; LeakSanitizer can neither
// attribute nor suppress those, so these programs check memory errors but not leaks. Murmo's own
// code is leak-checked by the test executables, which do not link this file.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0";
}
