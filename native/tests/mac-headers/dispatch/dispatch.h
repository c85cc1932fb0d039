// Check-only stand-in for the macOS SDK's <dispatch/dispatch.h>: the main
// queue and dispatch_async, as Grand Central Dispatch documents them. Under
// Objective-C the SDK makes queues Objective-C objects; so does this.
#pragma once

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

#ifdef __cplusplus
extern "C" {
#endif

dispatch_queue_t dispatch_get_main_queue(void) FQ_MACOS(10.6);
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block) FQ_MACOS(10.6);

#ifdef __cplusplus
}
#endif
