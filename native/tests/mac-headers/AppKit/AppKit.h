// Check-only: GNUstep's <AppKit/AppKit.h>, plus the AppKit API of the macOS
// SDK that GNUstep lacks and the Cocoa host uses,
// declared from Apple's AppKit documentation with the release each appeared
// in.
#include <Foundation/Foundation.h>
#include_next <AppKit/AppKit.h>

#ifndef FQ_MAC_HEADERS_APPKIT_H
#define FQ_MAC_HEADERS_APPKIT_H

#include "../availability.h"

// Event types and modifier flags under their macOS 10.12 names.
static const NSEventType NSEventTypeApplicationDefined FQ_MACOS(10.12) = NSApplicationDefined;
static const NSEventModifierFlags NSEventModifierFlagShift FQ_MACOS(10.12) = NSShiftKeyMask;
static const NSEventModifierFlags NSEventModifierFlagOption FQ_MACOS(10.12) = NSAlternateKeyMask;
static const NSEventModifierFlags NSEventModifierFlagCommand FQ_MACOS(10.12) = NSCommandKeyMask;

@interface NSApplication (FQMacSDK)
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy FQ_MACOS(10.6);
@end

typedef NS_ENUM(NSInteger, NSWindowTitleVisibility) {
  NSWindowTitleVisible = 0,
  NSWindowTitleHidden = 1,
} FQ_MACOS(10.10);

// NSAppearance.h: GNUstep has the names, without the release they came in.
APPKIT_EXPORT NSAppearanceName const NSAppearanceNameDarkAqua FQ_MACOS(10.14);

@interface NSApplication (FQMacSDKAppearance)
@property(strong, nullable) NSAppearance* appearance FQ_MACOS(10.14);
@end

// NSAlert's styles under their macOS 10.12 names, and its sheet with a block.
static const NSAlertStyle NSAlertStyleWarning FQ_MACOS(10.12) = NSWarningAlertStyle;
@interface NSAlert (FQMacSDK)
- (void)beginSheetModalForWindow:(NSWindow*)sheetWindow
               completionHandler:(void (^_Nullable)(NSModalResponse returnCode))handler FQ_MACOS(10.9);
@end

@interface NSWindow (FQMacSDK)
// NSAppearanceCustomization, which NSWindow adopts.
@property(strong, nullable) NSAppearance* appearance FQ_MACOS(10.9);
@property(class) BOOL allowsAutomaticWindowTabbing FQ_MACOS(10.12);
@property(getter=isZoomable, readonly) BOOL zoomable FQ_MACOS(10.0);
@property NSWindowTitleVisibility titleVisibility FQ_MACOS(10.10);
@property BOOL titlebarAppearsTransparent FQ_MACOS(10.10);
- (void)endSheet:(NSWindow*)sheetWindow returnCode:(NSModalResponse)returnCode FQ_MACOS(10.9);
@property(readonly) NSRect contentLayoutRect FQ_MACOS(10.10);
- (void)performWindowDragWithEvent:(NSEvent*)event FQ_MACOS(10.11);
@end

#endif
