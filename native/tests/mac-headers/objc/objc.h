// Check-only: GCC's <objc/objc.h>, with nil and Nil as the macOS SDK
// defines them for C++ (nullptr), so that nil converts to any pointer (a
// selector included) as it does on a Mac.
#include_next <objc/objc.h>

#if defined(__cplusplus) && !defined(FQ_MAC_HEADERS_OBJC_H)
#define FQ_MAC_HEADERS_OBJC_H
#undef nil
#undef Nil
#define nil nullptr
#define Nil nullptr
#endif
