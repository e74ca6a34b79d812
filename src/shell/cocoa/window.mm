// A window with one WKWebView: the NSWindow sized by its content (the web view) and placed by fit_window,
// the web view's user agent, asset scheme and page bridge, and one delegate object that answers WebKit's
// navigation and UI questions (the page's panels and file upload included), a crashed web content process
// and AppKit's window close. What each answer is comes from the toolkit-free rules (web_view_decisions,
// load_progress, page_panels, window_fit); this file translates WebKit's and AppKit's values in and out.
// Every WebKit decision and reply handler goes into a OnceReply the moment it arrives, so it is called
// exactly once on every path, with the cautious answer by default.

#include "shell/cocoa/objects.hpp"

#include "shell/boundary.hpp"
#include "shell/disposition.hpp"
#include "shell/load_progress.hpp"
#include "shell/once_reply.hpp"
#include "shell/web_view_decisions.hpp"
#include "shell/window_fit.hpp"

// Development builds make the web view inspectable with Safari's Web Inspector (macOS 13.3+); release builds
// keep WebKit's default, not inspectable. Set by src/shell/cocoa/CMakeLists.txt.
#ifndef ORVANE_INSPECTABLE_WEB_VIEW
#define ORVANE_INSPECTABLE_WEB_VIEW 0
#endif

using orvane::shell::OnceReply;
using orvane::shell::cocoa::CocoaShellWindow;

@interface OrvaneWebViewDelegate : NSObject <WKNavigationDelegate, WKUIDelegate, NSWindowDelegate>
- (instancetype)initWithWindow:(CocoaShellWindow*)window;
- (void)detach;
- (void)reportLoad:(std::optional<orvane::shell::LoadPhase>)phase ofView:(WKWebView*)webView;
- (NSWindow*)sheetParent;
- (void)runPanel:(orvane::shell::PagePanel)kind
         message:(NSString*)message
     defaultText:(NSString*)defaultText
          answer:(std::function<void(orvane::shell::PanelReply)>)answer;
@end

namespace orvane::shell::cocoa {
namespace {

void tell_new_window(const WindowHandlers& handlers, NSURL* url)
{
    if (auto requested = shell_url(url)) shell::tell_new_window(handlers, *requested);
}

// The frame a navigation action targets: a nil target frame names no frame of this view (_blank).
TargetFrame target_frame(WKFrameInfo* frame)
{
    if (frame == nil) return TargetFrame::None;
    return frame.mainFrame ? TargetFrame::Main : TargetFrame::Sub;
}

PointRect point_rect(NSRect rect) { return {rect.origin.x, rect.origin.y, rect.size.width, rect.size.height}; }

}  // namespace

CocoaShellWindow::CocoaShellWindow(CocoaShellApplication& app, std::string label, WindowHandlers handlers)
    : m_app(app)
    , m_label(std::move(label))
    , m_handlers(std::move(handlers))
{
}

CocoaShellWindow::~CocoaShellWindow() { detach(); }

void CocoaShellWindow::close()
{
    NSWindow* window = m_window;
    detach();
    [window close];
}

void CocoaShellWindow::recover_from_crash()
{
    if (m_view == nil) return;
    contain_exceptions("the crash recovery", [&] {
        switch (m_recovery.on_crash(CrashRecovery::Clock::now())) {
        case CrashResponse::Reload: [m_view reload]; break;
        case CrashResponse::ShowStartPage: [m_view loadRequest:[NSURLRequest requestWithURL:m_start_page]]; break;
        case CrashResponse::GiveUp: break;
        }
    });
}

Status CocoaShellWindow::navigate(const url::Url& url)
{
    if (m_view == nil) return fail(ErrorKind::Other, "the window is closed");
    NSURL* target = [NSURL URLWithString:ns_string(url.href())];
    if (target == nil) return fail(ErrorKind::Parse, "the system refuses the URL " + url.href());
    [m_view loadRequest:[NSURLRequest requestWithURL:target]];
    return {};
}

Status CocoaShellWindow::set_title(std::string_view title)
{
    if (m_window == nil) return fail(ErrorKind::Other, "the window is closed");
    m_window.title = ns_string(title) ?: @"";
    return {};
}

Status CocoaShellWindow::unminimize()
{
    if (m_window == nil) return fail(ErrorKind::Other, "the window is closed");
    [NSApp unhide:nil];
    // Animated: the window is back a moment after this returns.
    [m_window deminiaturize:nil];
    return {};
}

Status CocoaShellWindow::focus()
{
    if (m_window == nil) return fail(ErrorKind::Other, "the window is closed");
    [m_window makeKeyAndOrderFront:nil];
    activate_application();
    return {};
}

Status CocoaShellWindow::create(const WindowOptions& options, const AssetScheme& assets,
                                const PageCommandHandler& page_commands)
{
    @autoreleasepool {
        WKWebViewConfiguration* configuration = [[WKWebViewConfiguration alloc] init];
        if (!assets.scheme.empty()) {
            m_assets = [[OrvaneAssetSchemeHandler alloc] initWithScheme:assets];
            // Raises for a scheme WebKit handles itself; that is a build setting gone wrong, not a crash.
            @try {
                [configuration setURLSchemeHandler:m_assets forURLScheme:ns_string(assets.scheme)];
            } @catch (NSException* exception) {
                return fail(ErrorKind::Config, "the asset scheme \"" + assets.scheme +
                                                   "\" cannot be registered: " + utf8(exception.reason));
            }
        }
        m_bridge = [[OrvanePageBridge alloc] initWithHandler:page_commands];
        // The controller keeps the bridge until detach removes it.
        [configuration.userContentController addScriptMessageHandlerWithReply:m_bridge
                                                                 contentWorld:[WKContentWorld pageWorld]
                                                                         name:ns_string(k_page_bridge_name)];

        const NSRect content = NSMakeRect(0, 0, options.inner_size.width, options.inner_size.height);
        const NSWindowStyleMask style = NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                                        NSWindowStyleMaskMiniaturizable | NSWindowStyleMaskResizable;
        // The content rect is the web view's: the title bar comes on top.
        m_window = [[NSWindow alloc] initWithContentRect:content
                                               styleMask:style
                                                 backing:NSBackingStoreBuffered
                                                   defer:NO];
        // Under ARC the window must not release itself on close: m_window owns it.
        m_window.releasedWhenClosed = NO;
        m_window.contentMinSize = NSMakeSize(options.min_inner_size.width, options.min_inner_size.height);
        m_window.title = ns_string(options.title) ?: @"";

        m_view = [[WKWebView alloc] initWithFrame:content configuration:configuration];
        if (!options.user_agent.empty()) m_view.customUserAgent = ns_string(options.user_agent);
        m_delegate = [[OrvaneWebViewDelegate alloc] initWithWindow:this];
        // All three are weak references: m_delegate keeps the object.
        m_view.navigationDelegate = m_delegate;
        m_view.UIDelegate = m_delegate;
        m_window.delegate = m_delegate;
        m_window.contentView = m_view;

        if (options.placement == Placement::Centered) {
            // The primary screen (the one with the menu bar) is the first; mainScreen is the key window's,
            // and -center places the window above the middle. AppKit itself would only move the title bar
            // below the menu bar, never out from under the Dock: the frame is fitted and set here.
            NSScreen* primary = [NSScreen screens].firstObject;
            if (primary != nil) {
                const AppKitFit fit = fit_appkit_window(options.inner_size, options.min_inner_size, point_rect(content),
                                                        point_rect([m_window frameRectForContentRect:content]),
                                                        point_rect(primary.frame), point_rect(primary.visibleFrame));
                [m_window setFrame:NSMakeRect(fit.frame.x, fit.frame.y, fit.frame.width, fit.frame.height) display:NO];
            }
        }
        if (ORVANE_INSPECTABLE_WEB_VIEW) {
            if (@available(macOS 13.3, *)) m_view.inspectable = YES;
        }

        // Every handler is in place: the first load may start.
        m_start_page =
            [NSURL URLWithString:ns_string(asset_page_url(assets.scheme, assets.host, options.initial_page))];
        if (m_start_page == nil)
            return fail(ErrorKind::Parse, "the initial page \"" + options.initial_page + "\" is no URL");
        [m_view loadRequest:[NSURLRequest requestWithURL:m_start_page]];
        // The page gets the keyboard without a click: the web view is the first responder from the start.
        m_window.initialFirstResponder = m_view;
        [m_window makeKeyAndOrderFront:nil];
        [m_window makeFirstResponder:m_view];
    }
    return {};
}

void CocoaShellWindow::detach()
{
    // While the delegate still answers: a page waiting on a panel gets its cautious answer now.
    if (m_window != nil) end_sheets(m_window);
    [m_delegate detach];
    [m_bridge detach];
    if (m_view != nil) {
        [m_view.configuration.userContentController removeScriptMessageHandlerForName:ns_string(k_page_bridge_name)
                                                                         contentWorld:[WKContentWorld pageWorld]];
        m_view.navigationDelegate = nil;
        m_view.UIDelegate = nil;
        [m_view stopLoading];
    }
    if (m_window != nil) m_window.delegate = nil;
    m_view = nil;
    m_window = nil;
}

}  // namespace orvane::shell::cocoa

@implementation OrvaneWebViewDelegate {
    CocoaShellWindow* _window;
    orvane::shell::NamedLoads<WKNavigation*> _loads;  // keeps the committed navigation, strongly
}

- (instancetype)initWithWindow:(CocoaShellWindow*)window
{
    if ((self = [super init])) _window = window;
    return self;
}

- (void)detach
{
    _window = nullptr;
}

// --- navigation: every frame, every redirect hop

- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)navigationAction
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler
{
    (void)webView;
    OnceReply<WKNavigationActionPolicy> decide([decisionHandler](WKNavigationActionPolicy p) { decisionHandler(p); },
                                               WKNavigationActionPolicyCancel);
    if (_window == nullptr) return;
    orvane::shell::contain_exceptions("the navigation decision", [&] {
        bool becomes_download = false;
        if (@available(macOS 11.3, *)) becomes_download = navigationAction.shouldPerformDownload;
        switch (orvane::shell::decide_navigation_action(
            _window->handlers(), orvane::shell::cocoa::target_frame(navigationAction.targetFrame),
            orvane::shell::cocoa::shell_url(navigationAction.request.URL), becomes_download)) {
        case orvane::shell::NavigationPolicy::Allow: decide(WKNavigationActionPolicyAllow); break;
        case orvane::shell::NavigationPolicy::Cancel: decide(WKNavigationActionPolicyCancel); break;
        case orvane::shell::NavigationPolicy::Download:
            if (@available(macOS 11.3, *)) decide(WKNavigationActionPolicyDownload);
            break;
        }
    });
}

// A response the view would not show (a type it cannot display, or an attachment) can only become a
// download, and only the download handler lets it.
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationResponse:(WKNavigationResponse*)navigationResponse
                      decisionHandler:(void (^)(WKNavigationResponsePolicy))decisionHandler
{
    (void)webView;
    OnceReply<WKNavigationResponsePolicy> decide(
        [decisionHandler](WKNavigationResponsePolicy p) { decisionHandler(p); }, WKNavigationResponsePolicyCancel);
    if (_window == nullptr) return;
    orvane::shell::contain_exceptions("the response decision", [&] {
        NSURLResponse* response = navigationResponse.response;
        bool attachment = false;
        if ([response isKindOfClass:[NSHTTPURLResponse class]]) {
            NSString* disposition = [(NSHTTPURLResponse*)response valueForHTTPHeaderField:@"Content-Disposition"];
            attachment =
                disposition != nil && orvane::shell::is_attachment_disposition(orvane::shell::cocoa::utf8(disposition));
        }
        bool engine_downloads = false;  // WKDownload: 11.3
        if (@available(macOS 11.3, *)) engine_downloads = true;
        switch (orvane::shell::decide_navigation_response(
            _window->handlers(), attachment, navigationResponse.canShowMIMEType,
            orvane::shell::cocoa::shell_url(response.URL), engine_downloads)) {
        case orvane::shell::NavigationPolicy::Allow: decide(WKNavigationResponsePolicyAllow); break;
        case orvane::shell::NavigationPolicy::Cancel: decide(WKNavigationResponsePolicyCancel); break;
        case orvane::shell::NavigationPolicy::Download:
            if (@available(macOS 11.3, *)) decide(WKNavigationResponsePolicyDownload);
            break;
        }
    });
}

- (void)webView:(WKWebView*)webView
     navigationAction:(WKNavigationAction*)navigationAction
    didBecomeDownload:(WKDownload*)download API_AVAILABLE(macos(11.3))
{
    (void)webView;
    auto source = orvane::shell::cocoa::shell_url(navigationAction.request.URL);
    if (_window == nullptr || !source) {
        [download cancel:nil];
        return;
    }
    orvane::shell::cocoa::adopt_download(download, _window->handlers().download, std::move(*source));
}

- (void)webView:(WKWebView*)webView
    navigationResponse:(WKNavigationResponse*)navigationResponse
     didBecomeDownload:(WKDownload*)download API_AVAILABLE(macos(11.3))
{
    (void)webView;
    auto source = orvane::shell::cocoa::shell_url(navigationResponse.response.URL);
    if (_window == nullptr || !source) {
        [download cancel:nil];
        return;
    }
    orvane::shell::cocoa::adopt_download(download, _window->handlers().download, std::move(*source));
}

// --- page loads of the top-level page

- (void)reportLoad:(std::optional<orvane::shell::LoadPhase>)phase ofView:(WKWebView*)webView
{
    if (!phase || _window == nullptr || !_window->handlers().page_load) return;
    auto page = orvane::shell::cocoa::shell_url(webView.URL);
    if (!page) return;
    orvane::shell::tell_page_load(_window->handlers(), *_window, orvane::shell::PageLoad{std::move(*page), *phase});
}

// WKWebView shows no error page of its own.
- (void)webView:(WKWebView*)webView didCommitNavigation:(WKNavigation*)navigation
{
    [self reportLoad:_loads.committed(navigation) ofView:webView];
}

// Success only: a failed, cancelled or downloaded navigation ends in a didFail... call instead.
- (void)webView:(WKWebView*)webView didFinishNavigation:(WKNavigation*)navigation
{
    [self reportLoad:_loads.finished(navigation) ofView:webView];
}

- (void)webView:(WKWebView*)webView didFailNavigation:(WKNavigation*)navigation withError:(NSError*)error
{
    (void)webView;
    (void)error;
    _loads.failed(navigation);
}

// --- new windows and permissions

// window.open and anything else that wants a new web view: never one, the handler is told.
- (WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)navigationAction
                    windowFeatures:(WKWindowFeatures*)windowFeatures
{
    (void)webView;
    (void)configuration;
    (void)windowFeatures;
    if (_window != nullptr) orvane::shell::cocoa::tell_new_window(_window->handlers(), navigationAction.request.URL);
    return nil;
}

// Camera and microphone: refused, as every permission a page asks for.
- (void)webView:(WKWebView*)webView
    requestMediaCapturePermissionForOrigin:(WKSecurityOrigin*)origin
                          initiatedByFrame:(WKFrameInfo*)frame
                                      type:(WKMediaCaptureType)type
                           decisionHandler:(void (^)(WKPermissionDecision))decisionHandler API_AVAILABLE(macos(12.0))
{
    (void)webView;
    (void)origin;
    (void)frame;
    (void)type;
    decisionHandler(orvane::shell::k_permission_verdict == orvane::shell::Verdict::Proceed ? WKPermissionDecisionGrant
                                                                                           : WKPermissionDecisionDeny);
}

// --- the page's panels and file upload: sheets on the window (page_dialogs.mm)

- (NSWindow*)sheetParent
{
    return _window != nullptr ? _window->ns_window() : nil;
}

- (void)runPanel:(orvane::shell::PagePanel)kind
         message:(NSString*)message
     defaultText:(NSString*)defaultText
          answer:(std::function<void(orvane::shell::PanelReply)>)answer
{
    auto reply = std::make_shared<OnceReply<orvane::shell::PanelReply>>(std::move(answer), orvane::shell::PanelReply{});
    orvane::shell::contain_exceptions("the page's panel", [&] {
        orvane::shell::cocoa::run_page_panel([self sheetParent], kind, message, defaultText, reply);
    });
}

- (void)webView:(WKWebView*)webView
    runJavaScriptAlertPanelWithMessage:(NSString*)message
                      initiatedByFrame:(WKFrameInfo*)frame
                     completionHandler:(void (^)(void))completionHandler
{
    (void)webView;
    (void)frame;
    [self runPanel:orvane::shell::PagePanel::Alert
            message:message
        defaultText:nil
             answer:[completionHandler](const orvane::shell::PanelReply&) { completionHandler(); }];
}

- (void)webView:(WKWebView*)webView
    runJavaScriptConfirmPanelWithMessage:(NSString*)message
                        initiatedByFrame:(WKFrameInfo*)frame
                       completionHandler:(void (^)(BOOL result))completionHandler
{
    (void)webView;
    (void)frame;
    [self runPanel:orvane::shell::PagePanel::Confirm
            message:message
        defaultText:nil
             answer:[completionHandler](const orvane::shell::PanelReply& reply) {
                 completionHandler(reply.accepted ? YES : NO);
             }];
}

- (void)webView:(WKWebView*)webView
    runJavaScriptTextInputPanelWithPrompt:(NSString*)prompt
                              defaultText:(NSString*)defaultText
                         initiatedByFrame:(WKFrameInfo*)frame
                        completionHandler:(void (^)(NSString* _Nullable result))completionHandler
{
    (void)webView;
    (void)frame;
    [self runPanel:orvane::shell::PagePanel::Prompt
            message:prompt
        defaultText:defaultText
             answer:[completionHandler](const orvane::shell::PanelReply& reply) {
                 completionHandler(reply.text ? orvane::shell::cocoa::ns_string(*reply.text) : nil);
             }];
}

- (void)webView:(WKWebView*)webView
    runOpenPanelWithParameters:(WKOpenPanelParameters*)parameters
              initiatedByFrame:(WKFrameInfo*)frame
             completionHandler:(void (^)(NSArray<NSURL*>* _Nullable URLs))completionHandler
{
    (void)webView;
    (void)frame;
    auto reply = std::make_shared<OnceReply<NSArray<NSURL*>*>>(
        [completionHandler](NSArray<NSURL*>* urls) { completionHandler(urls); }, nil);
    orvane::shell::contain_exceptions("the file upload panel", [&] {
        orvane::shell::cocoa::run_file_panel(
            [self sheetParent],
            orvane::shell::open_panel_choice(parameters.allowsMultipleSelection, parameters.allowsDirectories), reply);
    });
}

// --- the web content process ended unexpectedly: without an answer the window stays blank

- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView
{
    (void)webView;
    if (_window != nullptr) _window->recover_from_crash();
}

// --- the window

- (void)windowWillClose:(NSNotification*)notification
{
    (void)notification;
    CocoaShellWindow* window = _window;
    if (window == nullptr) return;
    window->application().window_will_close(*window);
}

@end

@implementation OrvanePageBridge {
    orvane::shell::PageCommandHandler _handler;
    BOOL _detached;
}

- (instancetype)initWithHandler:(const orvane::shell::PageCommandHandler&)handler
{
    if ((self = [super init])) _handler = handler;
    return self;
}

- (void)detach
{
    _detached = YES;
    _handler = nullptr;
}

// The command name: the message itself when it is a string, its "cmd" member when that is one.
static std::string command_name(id body)
{
    if ([body isKindOfClass:[NSString class]]) return orvane::shell::cocoa::utf8((NSString*)body);
    if ([body isKindOfClass:[NSDictionary class]]) {
        id cmd = [(NSDictionary*)body objectForKey:@"cmd"];
        if ([cmd isKindOfClass:[NSString class]]) return orvane::shell::cocoa::utf8((NSString*)cmd);
    }
    return {};
}

// Every request is answered, and always as a failure with the handler's text: an unanswered one would
// leave the page's promise pending.
- (void)userContentController:(WKUserContentController*)userContentController
      didReceiveScriptMessage:(WKScriptMessage*)message
                 replyHandler:(void (^)(id _Nullable reply, NSString* _Nullable errorMessage))replyHandler
{
    (void)userContentController;
    NSString* refused = orvane::shell::cocoa::ns_string(orvane::shell::k_refused_page_command);
    OnceReply<NSString*> reply([replyHandler](NSString* text) { replyHandler(nil, text); }, refused);
    if (_detached) return;
    orvane::shell::contain_exceptions("the page bridge", [&] {
        NSString* answer =
            orvane::shell::cocoa::ns_string(orvane::shell::answer_page_command(_handler, command_name(message.body)));
        if (answer != nil) reply(answer);
    });
}

@end
