// Whether this build runs under AddressSanitizer.  Our own pools and arenas
// hand out memory the sanitizer cannot see inside, so they step aside when it
// watches.  g++ tells through __SANITIZE_ADDRESS__; clang 14 (the fuzz build)
// defines no such macro and tells only through __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ORVEL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVEL_ADDRESS_SANITIZER 1
#endif
#endif

#ifndef ORVEL_ADDRESS_SANITIZER
#define ORVEL_ADDRESS_SANITIZER 0
#endif
