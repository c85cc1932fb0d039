// Check-only: GNUstep's <Foundation/Foundation.h>, plus the Foundation API
// of the macOS SDK that GNUstep lacks and the Cocoa host uses, declared from
// Apple's Foundation documentation with the release each appeared in.
#include_next <Foundation/Foundation.h>

#ifndef FQ_MAC_HEADERS_FOUNDATION_H
#define FQ_MAC_HEADERS_FOUNDATION_H

#include "../availability.h"

// The Apple Event being handled, and its attributes (a quit's reason among
// them): GNUstep declares the classes and nothing of them.
typedef unsigned int FourCharCode;
typedef FourCharCode OSType;
typedef FourCharCode AEKeyword;
typedef FourCharCode DescType;
@interface NSAppleEventDescriptor (FQMacSDK)
- (nullable NSAppleEventDescriptor*)attributeDescriptorForKeyword:(AEKeyword)keyword FQ_MACOS(10.0);
@property(readonly) OSType typeCodeValue FQ_MACOS(10.0);
@end
@interface NSAppleEventManager (FQMacSDK)
+ (NSAppleEventManager*)sharedAppleEventManager FQ_MACOS(10.0);
@property(nullable, readonly) NSAppleEventDescriptor* currentAppleEvent FQ_MACOS(10.0);
@end

@interface NSURL (FQMacSDK)
// The path as the file system spells it (NULL for a URL that is not a file's).
@property(readonly) const char* fileSystemRepresentation FQ_MACOS(10.9);
@end

#endif
