// Linked, in AddressSanitizer builds only, into the programs that draw windows: murmo, the test
// field application and the tests that render QML. Their desktop libraries (Mesa, fontconfig,
// xcb, Qt Gui and Quick's caches) are built without frame pointers and keep allocations for the
// life of the process; LeakSanitizer can neither attribute nor suppress those, so these programs
// check memory errors but not leaks. The view models and the rest of Murmo's code are
// leak-checked by the other test executables, which do not link this file.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0";
}
