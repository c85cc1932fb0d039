// Check-only: the C library's <pthread.h>. libstdc++'s own headers, built
// for glibc, call glibc's clock-selecting waits, which glibc declares only
// for _GNU_SOURCE; the check keeps the GNU extensions hidden from the code
// it compiles, so they are declared here for the standard library alone.
// (A Mac's libc++ does not use them.)
#include_next <pthread.h>

#if !defined(__USE_GNU) && !defined(FQ_MAC_HEADERS_PTHREAD_H)
#define FQ_MAC_HEADERS_PTHREAD_H
#ifdef __cplusplus
extern "C" {
#endif
int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                           const struct timespec* abstime) __THROW;
int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock,
                            const struct timespec* abstime) __THROW;
int pthread_rwlock_clockrdlock(pthread_rwlock_t* rwlock, clockid_t clock,
                               const struct timespec* abstime) __THROW;
int pthread_rwlock_clockwrlock(pthread_rwlock_t* rwlock, clockid_t clock,
                               const struct timespec* abstime) __THROW;
#ifdef __cplusplus
}
#endif
#endif
