// The AppKit part of the application: NSApplication with a delegate, the setup step when launching has
// finished, the quit step before the process ends, some Command keys for the main menu first, and the one
// door from other threads (the main dispatch queue); the rest is the ApplicationCore's. Which keys, how a
// quit or a reopen is answered, is decided by toolkit-free code (key_routing, system_requests); this file
// translates. No exception crosses an Objective-C boundary: every entry from AppKit runs the application's
// code through `contain_exceptions`.

#include "shell/cocoa/objects.hpp"

#include <dispatch/dispatch.h>

#include <system_error>
#include <thread>

#include "shell/boundary.hpp"
#include "shell/key_routing.hpp"
#include "shell/system_requests.hpp"

namespace orvane::shell {

// ---------------------------------------------------------------------------------------------------
// post_to_main: the main queue is serial and FIFO, and AppKit's run loop drains it. Jobs queued when the
// loop will not run again stay queued and die with the process.

void post_to_main(Job job)
{
    auto* boxed = new Job(std::move(job));
    dispatch_async_f(dispatch_get_main_queue(), boxed, [](void* context) {
        Job* owned = static_cast<Job*>(context);
        contain_exceptions("a job posted to the main thread", [owned] { (*owned)(); });
        delete owned;
    });
}

}  // namespace orvane::shell

@interface OrvaneApplicationDelegate : NSObject <NSApplicationDelegate>
- (instancetype)initWithApplication:(orvane::shell::cocoa::CocoaShellApplication*)application;
- (void)detach;
@end

@implementation OrvaneApplicationDelegate {
    orvane::shell::cocoa::CocoaShellApplication* _application;
}

- (instancetype)initWithApplication:(orvane::shell::cocoa::CocoaShellApplication*)application
{
    if ((self = [super init])) _application = application;
    return self;
}

- (void)detach
{
    _application = nullptr;
}

- (void)applicationDidFinishLaunching:(NSNotification*)notification
{
    (void)notification;
    if (_application != nullptr) _application->did_finish_launching();
}

// Quit (the menu, Command-Q, the last window closed, logging out): terminate: ends the process with exit()
// once this allows it, so the quit step runs first.
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender
{
    (void)sender;
    return _application != nullptr ? _application->should_terminate() : NSTerminateNow;
}

// The default (NO) would leave a running application without a window that nothing brings back.
- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)sender
{
    (void)sender;
    return YES;
}

// A Dock or Finder launch of the running application starts no second process and so never reaches the
// instance socket: AppKit asks this instead, and the window comes back as for a second launch.
- (BOOL)applicationShouldHandleReopen:(NSApplication*)sender hasVisibleWindows:(BOOL)flag
{
    (void)sender;
    (void)flag;
    if (_application != nullptr) _application->reopen();
    return NO;  // done here: AppKit's own reopen would open nothing we want
}

@end

@implementation OrvaneMenuTarget {
    orvane::shell::cocoa::CocoaShellApplication* _application;
}

- (instancetype)initWithApplication:(orvane::shell::cocoa::CocoaShellApplication*)application
{
    if ((self = [super init])) _application = application;
    return self;
}

- (void)detach
{
    _application = nullptr;
}

- (void)menuItemChosen:(id)sender
{
    if (_application == nullptr || ![sender isKindOfClass:[NSMenuItem class]]) return;
    id identifier = [(NSMenuItem*)sender representedObject];
    if (![identifier isKindOfClass:[NSString class]]) return;
    _application->menu_item_chosen(orvane::shell::cocoa::utf8((NSString*)identifier));
}

// Disabled items carry no identifier (menu.mm), so automatic enabling cannot turn them on.
- (BOOL)validateMenuItem:(NSMenuItem*)menuItem
{
    return _application != nullptr && [menuItem.representedObject isKindOfClass:[NSString class]];
}

@end

namespace orvane::shell::cocoa {
namespace {

// The key press as key_routing reads it: the key without modifiers but Shift, and the four modifier flags.
MacKeyEquivalent key_press(NSEvent* event)
{
    MacKeyEquivalent press;
    NSString* key = event.charactersIgnoringModifiers;
    for (NSUInteger i = 0; key != nil && i < key.length; ++i)
        press.key.push_back(static_cast<char16_t>([key characterAtIndex:i]));
    const NSEventModifierFlags flags = event.modifierFlags;
    if (flags & NSEventModifierFlagCommand) press.flags |= MacKeyEquivalent::Command;
    if (flags & NSEventModifierFlagControl) press.flags |= MacKeyEquivalent::Control;
    if (flags & NSEventModifierFlagShift) press.flags |= MacKeyEquivalent::Shift;
    if (flags & NSEventModifierFlagOption) press.flags |= MacKeyEquivalent::Option;
    return press;
}

// A key equivalent goes to the key window's views before the main menu, and WKWebView hands it to the
// page first. The keys the menu must take first (key_routing) are offered to it here; what it does not
// take, and every other key, goes on to the page as before.
NSEvent* offer_to_main_menu(NSEvent* event, const std::vector<MacKeyEquivalent>& menu_first)
{
    if (!menu_takes_first(menu_first, key_press(event))) return event;
    NSMenu* menu = NSApp.mainMenu;
    return menu != nil && [menu performKeyEquivalent:event] ? nil : event;
}

}  // namespace

void activate_application()
{
    if (@available(macOS 14.0, *)) {
        [NSApp activate];  // only a request from 14 on: the system may leave another application active
    } else {
        [NSApp activateIgnoringOtherApps:YES];
    }
}

std::string utf8(NSString* text)
{
    if (text == nil) return {};
    const char* bytes = [text UTF8String];
    return bytes != nullptr ? std::string(bytes) : std::string();
}

NSString* ns_string(std::string_view text)
{
    return [[NSString alloc] initWithBytes:text.data() length:text.size() encoding:NSUTF8StringEncoding];
}

std::optional<url::Url> shell_url(NSURL* url)
{
    if (url == nil) return std::nullopt;
    auto parsed = url::Url::parse(utf8(url.absoluteString));
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

CocoaShellApplication::CocoaShellApplication(ApplicationParts parts)
    : ApplicationCore(std::move(parts), MenuPlatform::MacOS)
{
}

CocoaShellApplication::~CocoaShellApplication()
{
    if (m_key_monitor != nil) [NSEvent removeMonitor:m_key_monitor];
    m_key_monitor = nil;
    [m_delegate detach];
    [m_menu_target detach];
    if (NSApp.delegate == m_delegate) NSApp.delegate = nil;
    close_all();
}

void CocoaShellApplication::close_window(std::unique_ptr<Window> window)
{
    static_cast<CocoaShellWindow&>(*window).close();
}

Status CocoaShellApplication::start_native()
{
    @autoreleasepool {
        NSApplication* application = [NSApplication sharedApplication];
        // Needed when the executable runs outside a bundle (a terminal launch of the bare binary); a
        // bundle's Info.plist says the same.
        [application setActivationPolicy:NSApplicationActivationPolicyRegular];
        // Window tabbing would add its own items to the View and Window menus; one window needs none.
        [NSWindow setAllowsAutomaticWindowTabbing:NO];
        m_delegate = [[OrvaneApplicationDelegate alloc] initWithApplication:this];
        m_menu_target = [[OrvaneMenuTarget alloc] initWithApplication:this];
        application.delegate = m_delegate;  // weak: m_delegate keeps it
        // Runs on the main thread for events of this application only; it captures nothing of this object
        // but the keys, which it shares.
        auto menu_first = m_menu_first;
        m_key_monitor = [NSEvent addLocalMonitorForEventsMatchingMask:NSEventMaskKeyDown
                                                              handler:^NSEvent*(NSEvent* event) {
                                                                  return offer_to_main_menu(event, *menu_first);
                                                              }];
    }
    return {};
}

Status CocoaShellApplication::set_menu_bar(const MenuBar& bar)
{
    if (auto installed = install_menu_bar(bar, m_menu_target); !installed) return installed;
    *m_menu_first = menu_first_keys(bar);
    return {};
}

Result<std::unique_ptr<Window>> CocoaShellApplication::open_window(WindowOptions& options)
{
    auto window = std::make_unique<CocoaShellWindow>(*this, options.label, std::move(options.handlers));
    if (auto created = window->create(options, parts().asset_scheme, parts().page_commands); !created) {
        window->close();
        return std::unexpected(created.error());
    }
    return std::unique_ptr<Window>(std::move(window));
}

Status CocoaShellApplication::run()
{
    // Returns only after stop: (a failed setup). Quit goes through terminate:, which ends the process with
    // exit() after should_terminate has run the quit step; the instance socket goes in an exit handler.
    [NSApp run];
    return setup_result();
}

void CocoaShellApplication::did_finish_launching()
{
    if (setup_ran()) return;
    if (run_setup_step()) {
        // A bundle launched from Finder is activated by the system; a terminal launch is not.
        activate_application();
        return;
    }
    [NSApp stop:nil];
    // stop: takes effect after the current event; this one wakes the loop so that run returns now.
    NSEvent* wake = [NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                       location:NSZeroPoint
                                  modifierFlags:0
                                      timestamp:0
                                   windowNumber:0
                                        context:nil
                                        subtype:0
                                          data1:0
                                          data2:0];
    [NSApp postEvent:wake atStart:YES];
}

void CocoaShellApplication::reopen()
{
    std::vector<std::string> labels;
    for_each_window([&](Window& window) { labels.push_back(window.label()); });
    for (Job& job : bring_back_jobs(weak_from_this(), labels)) post_to_main(std::move(job));
}

NSApplicationTerminateReply CocoaShellApplication::should_terminate()
{
    // The step may wait for the main thread (a job the update worker posted), so it runs on a thread of its
    // own; meanwhile AppKit runs the loop (in its modal panel mode) until the reply, which comes on main.
    auto on_a_thread = [](std::shared_ptr<QuitStep> step) {
        try {
            std::thread([step] {
                contain_exceptions("the quit step", [&] { (*step)(); });
                post_to_main([] { [NSApp replyToApplicationShouldTerminate:YES]; });
            }).detach();
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    };
    switch (m_quit.on_request([this] { return take_quit_step(); }, on_a_thread)) {
    case QuitAnswer::Now: return NSTerminateNow;
    case QuitAnswer::Later: return NSTerminateLater;
    case QuitAnswer::Cancel: return NSTerminateCancel;
    }
    return NSTerminateNow;
}

void CocoaShellApplication::window_will_close(CocoaShellWindow& window)
{
    std::unique_ptr<Window> taken = take_window(window);
    if (!taken) return;
    window.detach();
    // AppKit is still inside this window's close: the C++ object goes once that call has returned.
    auto* closing = static_cast<CocoaShellWindow*>(taken.release());
    dispatch_async(dispatch_get_main_queue(), ^{
        delete closing;
    });
}

}  // namespace orvane::shell::cocoa

namespace orvane::shell {

Result<std::shared_ptr<Application>> ApplicationBuilder::build() &&
{
    return start_application(std::make_shared<cocoa::CocoaShellApplication>(std::move(m_parts)));
}

}  // namespace orvane::shell
