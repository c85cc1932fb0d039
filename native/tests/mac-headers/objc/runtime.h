// Check-only: GCC's <objc/runtime.h>, on which GNUstep's headers stand.
// One of its inline functions reads a field through `id`, which clang
// refuses under the Apple runtime the check compiles for; that body is
// renamed to take the struct pointer, and the function is declared as the
// runtime exports it.
#define object_getClass(ignored) fq_gcc_inline_object_getClass(struct objc_object* object)
#include_next <objc/runtime.h>
#undef object_getClass

#ifndef FQ_MAC_HEADERS_OBJC_RUNTIME_H
#define FQ_MAC_HEADERS_OBJC_RUNTIME_H
#ifdef __cplusplus
extern "C" Class object_getClass(id object);
#else
Class object_getClass(id object);
#endif
#endif
