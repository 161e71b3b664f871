// The options every program of the sanitized build starts with; ASAN_OPTIONS
// and UBSAN_OPTIONS still override each one they name.  A finding aborts the
// program: the sanitizers' own exit code, 1, is also the console program's
// success code, so a report from a run of vrel could otherwise pass for a
// success, and a caller that sets its own ASAN_OPTIONS would lose the abort.
// Linked into each program itself (not into a library, whose members are
// only taken when something refers to them).

extern "C" const char* __asan_default_options();
extern "C" const char* __ubsan_default_options();

extern "C" const char* __asan_default_options()
{
    return "abort_on_error=1";
}

extern "C" const char* __ubsan_default_options()
{
    return "abort_on_error=1:print_stacktrace=1";
}
