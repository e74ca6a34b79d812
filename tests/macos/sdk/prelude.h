// Forced ahead of every Objective-C++ file in the AppKit type-check (-include): Debian's GNUstep
// Foundation and AppKit, then what Apple's SDK declares beyond them, from Apple's documentation. Never
// shipped.

#pragma once
#import <Foundation/Foundation.h>
#import <AppKit/AppKit.h>

// <os/availability.h>: API_AVAILABLE(macos(11.3)) becomes clang's availability attribute, so its
// placement is checked here; whether a call is guarded is checked by the Mac build (the target here is
// not macOS, so clang does not compare versions).
#ifndef API_AVAILABLE
#define ORVANE_AVAILABILITY_macos(version) macos, introduced = version
#define API_AVAILABLE(platform) __attribute__((availability(ORVANE_AVAILABILITY_##platform)))
#endif

NS_ASSUME_NONNULL_BEGIN

// AppKit additions newer than GNUstep's headers.
@interface NSWindow (OrvaneSDKAdditions)
@property (class) BOOL allowsAutomaticWindowTabbing;  // 10.12
@end

@interface NSApplication (OrvaneSDKAdditions)
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;  // 10.6
@property (nullable, strong) NSMenu* helpMenu;                                 // 10.6
- (void)activate API_AVAILABLE(macos(14.0));
@end

// Responder actions AppKit sends up the chain (WKWebView answers the editing ones).
@interface NSResponder (OrvaneSDKAdditions)
- (void)redo:(nullable id)sender;
@end
@interface NSWindow (OrvaneSDKActions)
- (void)toggleFullScreen:(nullable id)sender;  // 10.7
@end

@protocol NSMenuItemValidation <NSObject>  // 10.14
- (BOOL)validateMenuItem:(NSMenuItem*)menuItem;
@end

// The 10.12 names of event types and modifier flags.
static const NSEventType NSEventTypeApplicationDefined = NSApplicationDefined;
static const NSEventModifierFlags NSEventModifierFlagCommand = NSCommandKeyMask;
static const NSEventModifierFlags NSEventModifierFlagControl = NSControlKeyMask;
static const NSEventModifierFlags NSEventModifierFlagShift = NSShiftKeyMask;
static const NSEventModifierFlags NSEventModifierFlagOption = NSAlternateKeyMask;

@interface NSFileManager (OrvaneSDKAdditions)
- (NSArray<NSURL*>*)URLsForDirectory:(NSSearchPathDirectory)directory inDomains:(NSSearchPathDomainMask)domainMask;
@end

@interface NSHTTPURLResponse (OrvaneSDKAdditions)
- (nullable NSString*)valueForHTTPHeaderField:(NSString*)field;  // 10.15
@end

@interface NSWorkspaceOpenConfiguration : NSObject <NSCopying>  // 10.15
+ (instancetype)configuration;
@property BOOL activates;
@end

@interface NSWorkspace (OrvaneSDKAdditions)
- (void)openURL:(NSURL*)url
        configuration:(NSWorkspaceOpenConfiguration*)configuration
    completionHandler:(void (^_Nullable)(NSRunningApplication* _Nullable app, NSError* _Nullable error))completionHandler;
@end

// The delegate methods the shell implements, required so that a misspelt selector in a class that adopts
// the protocol is a missing method (AppKit declares them optional). The macros below make every adoption
// of AppKit's protocol in the checked files adopt these too.
@protocol OrvaneCheckedApplicationDelegate
@required
- (void)applicationDidFinishLaunching:(NSNotification*)notification;
- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)sender;
- (BOOL)applicationShouldHandleReopen:(NSApplication*)sender hasVisibleWindows:(BOOL)flag;
@end

@protocol OrvaneCheckedWindowDelegate
@required
- (void)windowWillClose:(NSNotification*)notification;
@end

@protocol OrvaneCheckedMenuItemValidation
@required
- (BOOL)validateMenuItem:(NSMenuItem*)menuItem;
@end

NS_ASSUME_NONNULL_END

#define NSApplicationDelegate NSApplicationDelegate, OrvaneCheckedApplicationDelegate
#define NSWindowDelegate NSWindowDelegate, OrvaneCheckedWindowDelegate
#define NSMenuItemValidation NSMenuItemValidation, OrvaneCheckedMenuItemValidation
