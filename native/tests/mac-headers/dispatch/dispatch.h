// Check-only stand-in for the macOS SDK's <dispatch/dispatch.h>: the main
// queue, dispatch_async, dispatch_after and the signal source, as Grand Central Dispatch
// documents them. Under
// Objective-C the SDK makes queues Objective-C objects; so does this.
#pragma once

#include <stdint.h>

#include "../availability.h"

#ifdef __OBJC__
#import <Foundation/NSObject.h>
@protocol OS_dispatch_queue <NSObject>
@end
typedef NSObject<OS_dispatch_queue>* dispatch_queue_t;
#else
typedef struct dispatch_queue_s* dispatch_queue_t;
#endif

typedef void (^dispatch_block_t)(void);
typedef unsigned long long dispatch_time_t;
#define DISPATCH_TIME_NOW (0ull)
#define NSEC_PER_SEC 1000000000ull

// Dispatch sources, of which the host uses the signal kind.
#ifdef __OBJC__
@protocol OS_dispatch_source <NSObject>
@end
typedef NSObject<OS_dispatch_source>* dispatch_source_t;
#else
typedef struct dispatch_source_s* dispatch_source_t;
#endif
typedef const struct dispatch_source_type_s* dispatch_source_type_t;

#ifdef __cplusplus
extern "C" {
#endif

dispatch_queue_t dispatch_get_main_queue(void) FQ_MACOS(10.6);
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block) FQ_MACOS(10.6);
dispatch_time_t dispatch_time(dispatch_time_t when, long long delta) FQ_MACOS(10.6);
void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block) FQ_MACOS(10.6);

extern const struct dispatch_source_type_s _dispatch_source_type_signal FQ_MACOS(10.6);
#define DISPATCH_SOURCE_TYPE_SIGNAL (&_dispatch_source_type_signal)
dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle, uintptr_t mask,
                                         dispatch_queue_t _Nullable queue) FQ_MACOS(10.6);
void dispatch_source_set_event_handler(dispatch_source_t source, dispatch_block_t _Nullable handler) FQ_MACOS(10.6);
void dispatch_resume(dispatch_source_t object) FQ_MACOS(10.6);

#ifdef __cplusplus
}
#endif
