// Check-only: GNUstep's <Foundation/Foundation.h>, plus the Foundation API
// of the macOS SDK that GNUstep lacks and the Cocoa host uses, declared from
// Apple's Foundation documentation with the release each appeared in.
#include_next <Foundation/Foundation.h>

#ifndef FQ_MAC_HEADERS_FOUNDATION_H
#define FQ_MAC_HEADERS_FOUNDATION_H

#include "../availability.h"

@interface NSURL (FQMacSDK)
// The path as the file system spells it (NULL for a URL that is not a file's).
@property(readonly) const char* fileSystemRepresentation FQ_MACOS(10.9);
@end

#endif
