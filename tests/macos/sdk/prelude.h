// Forced ahead of every Objective-C++ file in the AppKit type-check (-include): Debian's GNUstep
// Foundation and AppKit, then what Apple's SDK declares beyond them, from Apple's documentation. Never
// shipped.

#pragma once
#import <Foundation/Foundation.h>
#import <AppKit/AppKit.h>

// <os/availability.h>: API_AVAILABLE(macos(11.3)) becomes clang's availability attribute. The type-check
// targets macOS 11.0 (x86_64-apple-macos11), so clang compares versions: a use of anything newer outside an
// @available check or an API_AVAILABLE scope is an error (-Wunguarded-availability-new).
#ifndef API_AVAILABLE
#define ORVANE_AVAILABILITY_macos(version) macos, introduced = version
#define API_AVAILABLE(platform) __attribute__((availability(ORVANE_AVAILABILITY_##platform)))
#endif

NS_ASSUME_NONNULL_BEGIN

// AppKit additions newer than GNUstep's headers.
@interface NSWindow (OrvaneSDKAdditions)
@property (class) BOOL allowsAutomaticWindowTabbing;  // 10.12
@end

// Ownership as Apple's SDK declares it: delegates and menu item targets are weak, so assigning a delegate
// that nothing else keeps is an error here (-Warc-unsafe-retained-assign). GNUstep declares plain methods.
@interface NSApplication (OrvaneSDKAdditions)
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;  // 10.6
@property (nullable, strong) NSMenu* helpMenu;                                 // 10.6
@property (nullable, weak) id<NSApplicationDelegate> delegate;
- (void)activate API_AVAILABLE(macos(14.0));
@end

@interface NSWindow (OrvaneSDKOwnership)
@property (nullable, weak) id<NSWindowDelegate> delegate;
@property (nullable, weak) NSView* initialFirstResponder;
@property (nullable, readonly, strong) NSWindow* attachedSheet;
- (void)endSheet:(NSWindow*)sheetWindow returnCode:(NSModalResponse)returnCode;  // 10.9
@end

@interface NSMenuItem (OrvaneSDKOwnership)
@property (nullable, weak) id target;
@end

@interface NSAlert (OrvaneSDKAdditions)
@property (nullable, strong) NSView* accessoryView;
@property (readonly, strong) NSWindow* window;
- (void)layout;
- (void)beginSheetModalForWindow:(NSWindow*)sheetWindow
               completionHandler:(void (^_Nullable)(NSModalResponse returnCode))handler;  // 10.9
@end

// Local event monitors (10.6) and the 10.12 name of the key-down mask.
@interface NSEvent (OrvaneSDKAdditions)
+ (nullable id)addLocalMonitorForEventsMatchingMask:(NSEventMask)mask
                                            handler:(NSEvent* _Nullable (^)(NSEvent* event))block;
+ (void)removeMonitor:(id)eventMonitor;
@end
static const NSEventMask NSEventMaskKeyDown = NSKeyDownMask;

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
