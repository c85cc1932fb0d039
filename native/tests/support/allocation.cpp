// The test program's operator new, with a switch that makes any large
// allocation fail (fixture.h: fail_allocations_above). Not built under
// AddressSanitizer, whose own operator new must stay paired with its delete.
#include <atomic>
#include <cstdlib>
#include <new>

#include "fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#define FQ_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FQ_UNDER_ASAN 1
#endif
#endif

#ifndef FQ_UNDER_ASAN
namespace {
std::atomic<size_t> limit{0};  // 0: none
}

namespace fqtest {
void fail_allocations_above(size_t bytes) { limit.store(bytes, std::memory_order_relaxed); }
}  // namespace fqtest

// The standard library's other forms of new (arrays, nothrow) call this
// one, and its delete frees what malloc gave.
void* operator new(size_t size) {
  const size_t max = limit.load(std::memory_order_relaxed);
  if (max != 0 && size > max) throw std::bad_alloc();
  for (;;) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}
#endif
