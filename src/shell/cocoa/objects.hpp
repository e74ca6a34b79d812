#pragma once
// What the files of the AppKit + WKWebView backend share: the window (CocoaShellWindow, window.mm), the
// application (CocoaShellApplication, application.mm), the menu bar (menu.mm), the page's panels
// (page_dialogs.mm), downloads (download.mm), the delegate objects, and the text and URL conversions.
// Objective-C++ under ARC only; nothing outside src/shell/cocoa includes this header.
//
// Ownership: the application (its ApplicationCore part) owns its windows (CocoaShellWindow), each window owns its NSWindow, WKWebView and
// the delegate objects that AppKit and WebKit hold only weakly. Delegates point back at their C++ owner
// through a raw pointer that the owner clears before it goes, so a late callback finds nothing and gives
// the cautious answer.

#if !__has_feature(objc_arc)
#error "The AppKit shell requires ARC (-fobjc-arc)"
#endif

#import <AppKit/AppKit.h>
#import <WebKit/WebKit.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/accelerator.hpp"
#include "shell/application_core.hpp"
#include "shell/crash_recovery.hpp"
#include "shell/once_reply.hpp"
#include "shell/page_panels.hpp"
#include "shell/shell.hpp"
#include "shell/system_requests.hpp"

@class OrvaneApplicationDelegate;
@class OrvaneMenuTarget;
@class OrvaneAssetSchemeHandler;
@class OrvanePageBridge;
@class OrvaneWebViewDelegate;

namespace orvane::shell::cocoa {

class CocoaShellApplication;

// NSString <-> UTF-8. A nil string gives an empty text; a text that is not UTF-8 gives nil.
std::string utf8(NSString* text);
NSString* ns_string(std::string_view text);
// Brings the application to the front: `activate` from macOS 14, `activateIgnoringOtherApps:` before.
void activate_application();
// The URL type of the shell from an NSURL, or nullopt when it has none or it does not parse.
std::optional<url::Url> shell_url(NSURL* url);

// ---------------------------------------------------------------------------------------------------
// Window (window.mm)

class CocoaShellWindow final : public Window {
public:
    CocoaShellWindow(CocoaShellApplication& app, std::string label, WindowHandlers handlers);
    ~CocoaShellWindow() override;

    const std::string& label() const override { return m_label; }
    Status navigate(const url::Url& url) override;
    Status set_title(std::string_view title) override;
    Status unminimize() override;
    Status focus() override;

    Status create(const WindowOptions& options, const AssetScheme& assets, const PageCommandHandler& page_commands);
    // Ends the sheets on the window (their replies get the cautious answer), stops every callback into this
    // object and lets go of the page bridge; the toolkit objects may live on.
    void detach();
    // Detaches, then closes the NSWindow.
    void close();
    // The web content process ended unexpectedly: reload, show the start page or give up (crash_recovery).
    void recover_from_crash();

    const WindowHandlers& handlers() const { return m_handlers; }
    NSWindow* ns_window() const { return m_window; }
    WKWebView* web_view() const { return m_view; }
    CocoaShellApplication& application() const { return m_app; }

private:
    CocoaShellApplication& m_app;
    std::string m_label;
    WindowHandlers m_handlers;
    NSWindow* m_window = nil;
    WKWebView* m_view = nil;
    OrvaneWebViewDelegate* m_delegate = nil;
    OrvanePageBridge* m_bridge = nil;
    OrvaneAssetSchemeHandler* m_assets = nil;
    NSURL* m_start_page = nil;  // shown again after repeated crashes
    CrashRecovery m_recovery;
};

// ---------------------------------------------------------------------------------------------------
// Application (application.mm)

class CocoaShellApplication final : public ApplicationCore {
public:
    explicit CocoaShellApplication(ApplicationParts parts);
    ~CocoaShellApplication() override;

    Status set_menu_bar(const MenuBar& bar) override;
    Status run() override;

    // From the delegate objects (menu items reach menu_item_chosen).
    void did_finish_launching();
    void reopen();
    void window_will_close(CocoaShellWindow& window);
    // Quit: the quit step runs on a thread of its own and AppKit is told to end the process when it is done.
    NSApplicationTerminateReply should_terminate();

private:
    Status start_native() override;
    Result<std::unique_ptr<Window>> open_window(WindowOptions& options) override;
    void close_window(std::unique_ptr<Window> window) override;

    OrvaneApplicationDelegate* m_delegate = nil;
    OrvaneMenuTarget* m_menu_target = nil;  // NSMenuItem.target is weak: the application keeps it
    id m_key_monitor = nil;                 // offers some Command-key events to the main menu first
    // The keys the monitor offers (key_routing.hpp), for the menu bar in place; shared with the monitor.
    std::shared_ptr<std::vector<MacKeyEquivalent>> m_menu_first = std::make_shared<std::vector<MacKeyEquivalent>>();
    QuitRequests m_quit;
};

// ---------------------------------------------------------------------------------------------------
// Menus (menu.mm)

// The AppKit menu bar for `bar`: items of the application call `target`, standard items send AppKit's
// standard actions up the responder chain, and the Services, Window and Help menus are registered with
// NSApp. Fails on an invalid accelerator, before anything is installed.
Status install_menu_bar(const MenuBar& bar, OrvaneMenuTarget* target);

// ---------------------------------------------------------------------------------------------------
// JavaScript panels and the file upload panel (page_dialogs.mm), as sheets on the page's window; their
// buttons, replies and choices are shell/page_panels.hpp's

using PanelReplyOnce = std::shared_ptr<OnceReply<PanelReply>>;
using FileReply = std::shared_ptr<OnceReply<NSArray<NSURL*>*>>;

// Each reply is given exactly once: with what the user chose, or with its cautious default (not accepted,
// no files) when `window` is nil or the sheet goes without an answer.
void run_page_panel(NSWindow* window, PagePanel kind, NSString* message, NSString* default_text, PanelReplyOnce reply);
void run_file_panel(NSWindow* window, OpenPanelChoice choice, FileReply reply);
// Ends the sheet on `window` and any queued after it, each as cancelled.
void end_sheets(NSWindow* window);

// ---------------------------------------------------------------------------------------------------
// Downloads (download.mm)

// Hands a download that WebKit has started (macOS 11.3+) to a delegate that saves it under a name of its
// own and tells `handler` when it ends. The delegate lives until the download ends.
void adopt_download(WKDownload* download, const DownloadHandler& handler, url::Url source) API_AVAILABLE(macos(11.3));

}  // namespace orvane::shell::cocoa

// ---------------------------------------------------------------------------------------------------
// Delegate objects

@interface OrvaneMenuTarget : NSObject <NSMenuItemValidation>
- (instancetype)initWithApplication:(orvane::shell::cocoa::CocoaShellApplication*)application;
- (void)detach;
- (void)menuItemChosen:(id)sender;
@end

// Serves the asset scheme from the application's `serve` function (asset_scheme.mm).
@interface OrvaneAssetSchemeHandler : NSObject <WKURLSchemeHandler>
- (instancetype)initWithScheme:(const orvane::shell::AssetScheme&)scheme;
@end

// Answers every page bridge request (window.mm).
@interface OrvanePageBridge : NSObject <WKScriptMessageHandlerWithReply>
- (instancetype)initWithHandler:(const orvane::shell::PageCommandHandler&)handler;
- (void)detach;
@end
