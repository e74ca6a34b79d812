// The WebKit classes and protocols the AppKit shell uses, declared from Apple's WebKit documentation
// (developer.apple.com/documentation/webkit) for type-checking on machines without the macOS SDK. Never
// shipped and never linked: a Mac builds against the SDK's own header.
//
// Some delegate methods that the shell implements are @required here although they are optional in the
// SDK, so that a misspelt selector in the shell is a missing method, and a missing method fails the check.
// The others stay @optional as in the SDK: objc_selectors.py requires every implemented method to match a
// declared one. Availability is Apple's: the type-check targets macOS 11.0 and compares.

#pragma once
#import <AppKit/AppKit.h>

NS_ASSUME_NONNULL_BEGIN

@class WKWebView;
@class WKWebViewConfiguration;
@class WKNavigation;
@class WKDownload;
@class WKWindowFeatures;
@protocol WKURLSchemeTask;

typedef NS_ENUM(NSInteger, WKNavigationActionPolicy) {
    WKNavigationActionPolicyCancel,
    WKNavigationActionPolicyAllow,
    WKNavigationActionPolicyDownload API_AVAILABLE(macos(11.3)),
};

typedef NS_ENUM(NSInteger, WKNavigationResponsePolicy) {
    WKNavigationResponsePolicyCancel,
    WKNavigationResponsePolicyAllow,
    WKNavigationResponsePolicyDownload API_AVAILABLE(macos(11.3)),
};

typedef NS_ENUM(NSInteger, WKNavigationType) {
    WKNavigationTypeLinkActivated,
    WKNavigationTypeFormSubmitted,
    WKNavigationTypeBackForward,
    WKNavigationTypeReload,
    WKNavigationTypeFormResubmitted,
    WKNavigationTypeOther = -1,
};

typedef NS_ENUM(NSInteger, WKPermissionDecision) {
    WKPermissionDecisionPrompt,
    WKPermissionDecisionGrant,
    WKPermissionDecisionDeny,
} API_AVAILABLE(macos(12.0));

typedef NS_ENUM(NSInteger, WKMediaCaptureType) {
    WKMediaCaptureTypeCamera,
    WKMediaCaptureTypeMicrophone,
    WKMediaCaptureTypeCameraAndMicrophone,
} API_AVAILABLE(macos(12.0));

@interface WKSecurityOrigin : NSObject
@property (nonatomic, readonly, copy) NSString* protocol;
@property (nonatomic, readonly, copy) NSString* host;
@property (nonatomic, readonly) NSInteger port;
@end

@interface WKFrameInfo : NSObject <NSCopying>
@property (nonatomic, readonly, getter=isMainFrame) BOOL mainFrame;
@property (nonatomic, readonly, copy) NSURLRequest* request;
@property (nonatomic, readonly) WKSecurityOrigin* securityOrigin;
@property (nonatomic, readonly, weak, nullable) WKWebView* webView;
@end

@interface WKNavigationAction : NSObject
@property (nonatomic, readonly, copy) WKFrameInfo* sourceFrame;
@property (nullable, nonatomic, readonly, copy) WKFrameInfo* targetFrame;
@property (nonatomic, readonly) WKNavigationType navigationType;
@property (nonatomic, readonly, copy) NSURLRequest* request;
@property (nonatomic, readonly) BOOL shouldPerformDownload API_AVAILABLE(macos(11.3));
@property (nonatomic, readonly) NSEventModifierFlags modifierFlags;
@property (nonatomic, readonly) NSInteger buttonNumber;
@end

@interface WKNavigationResponse : NSObject
@property (nonatomic, readonly, getter=isForMainFrame) BOOL forMainFrame;
@property (nonatomic, readonly, copy) NSURLResponse* response;
@property (nonatomic, readonly) BOOL canShowMIMEType;
@end

@interface WKNavigation : NSObject
@end

@interface WKWindowFeatures : NSObject
@end

@interface WKContentWorld : NSObject
@property (class, nonatomic, readonly) WKContentWorld* pageWorld;
@property (class, nonatomic, readonly) WKContentWorld* defaultClientWorld;
+ (WKContentWorld*)worldWithName:(NSString*)name;
@property (nullable, nonatomic, readonly, copy) NSString* name;
@end API_AVAILABLE(macos(11.0))

@interface WKScriptMessage : NSObject
@property (nonatomic, readonly, copy) id body;
@property (nullable, nonatomic, readonly, weak) WKWebView* webView;
@property (nonatomic, readonly, copy) WKFrameInfo* frameInfo;
@property (nonatomic, readonly, copy) NSString* name;
@property (nonatomic, readonly) WKContentWorld* world API_AVAILABLE(macos(11.0));
@end

@class WKUserContentController;

API_AVAILABLE(macos(11.0))
@protocol WKScriptMessageHandlerWithReply <NSObject>
@required
- (void)userContentController:(WKUserContentController*)userContentController
      didReceiveScriptMessage:(WKScriptMessage*)message
                 replyHandler:(void (^)(id _Nullable reply, NSString* _Nullable errorMessage))replyHandler;
@end

@interface WKUserContentController : NSObject
- (void)addScriptMessageHandlerWithReply:(id<WKScriptMessageHandlerWithReply>)scriptMessageHandlerWithReply
                            contentWorld:(WKContentWorld*)contentWorld
                                    name:(NSString*)name API_AVAILABLE(macos(11.0));
- (void)removeScriptMessageHandlerForName:(NSString*)name
                             contentWorld:(WKContentWorld*)contentWorld API_AVAILABLE(macos(11.0));
- (void)removeAllScriptMessageHandlers API_AVAILABLE(macos(11.0));
@end

@protocol WKURLSchemeTask <NSObject>
@property (nonatomic, readonly, copy) NSURLRequest* request;
- (void)didReceiveResponse:(NSURLResponse*)response;
- (void)didReceiveData:(NSData*)data;
- (void)didFinish;
- (void)didFailWithError:(NSError*)error;
@end

@protocol WKURLSchemeHandler <NSObject>
@required
- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask;
- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask;
@end

@interface WKPreferences : NSObject
@property (nonatomic) BOOL javaScriptCanOpenWindowsAutomatically;
@end

@interface WKWebViewConfiguration : NSObject <NSCopying>
@property (nonatomic, strong) WKUserContentController* userContentController;
@property (nonatomic, strong) WKPreferences* preferences;
@property (nullable, nonatomic, copy) NSString* applicationNameForUserAgent;
- (void)setURLSchemeHandler:(nullable id<WKURLSchemeHandler>)urlSchemeHandler forURLScheme:(NSString*)urlScheme;
- (nullable id<WKURLSchemeHandler>)urlSchemeHandlerForURLScheme:(NSString*)urlScheme;
@end

typedef NS_ENUM(NSInteger, WKDownloadRedirectPolicy) {
    WKDownloadRedirectPolicyCancel,
    WKDownloadRedirectPolicyAllow,
} API_AVAILABLE(macos(11.3));

API_AVAILABLE(macos(11.3))
@protocol WKDownloadDelegate <NSObject>
@required
- (void)download:(WKDownload*)download
    decideDestinationUsingResponse:(NSURLResponse*)response
                 suggestedFilename:(NSString*)suggestedFilename
                 completionHandler:(void (^)(NSURL* _Nullable destination))completionHandler;
// Optional in the SDK; required here because the shell implements them.
- (void)downloadDidFinish:(WKDownload*)download;
- (void)download:(WKDownload*)download didFailWithError:(NSError*)error resumeData:(nullable NSData*)resumeData;
@optional
- (void)download:(WKDownload*)download
    willPerformHTTPRedirection:(NSHTTPURLResponse*)response
                    newRequest:(NSURLRequest*)request
               decisionHandler:(void (^)(WKDownloadRedirectPolicy))decisionHandler;
@end

API_AVAILABLE(macos(11.3))
@interface WKDownload : NSObject <NSProgressReporting>
@property (nonatomic, readonly, nullable) NSURLRequest* originalRequest;
@property (nonatomic, readonly, weak, nullable) WKWebView* webView;
@property (nonatomic, weak, nullable) id<WKDownloadDelegate> delegate;
- (void)cancel:(void (^_Nullable)(NSData* _Nullable resumeData))completionHandler;
@end

@protocol WKNavigationDelegate <NSObject>
@required
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)navigationAction
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler;
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationResponse:(WKNavigationResponse*)navigationResponse
                      decisionHandler:(void (^)(WKNavigationResponsePolicy))decisionHandler;
- (void)webView:(WKWebView*)webView didCommitNavigation:(null_unspecified WKNavigation*)navigation;
- (void)webView:(WKWebView*)webView didFinishNavigation:(null_unspecified WKNavigation*)navigation;
- (void)webView:(WKWebView*)webView
    didFailNavigation:(null_unspecified WKNavigation*)navigation
            withError:(NSError*)error;
- (void)webView:(WKWebView*)webView
    navigationAction:(WKNavigationAction*)navigationAction
   didBecomeDownload:(WKDownload*)download API_AVAILABLE(macos(11.3));
- (void)webView:(WKWebView*)webView
    navigationResponse:(WKNavigationResponse*)navigationResponse
     didBecomeDownload:(WKDownload*)download API_AVAILABLE(macos(11.3));
@optional
- (void)webView:(WKWebView*)webView didStartProvisionalNavigation:(null_unspecified WKNavigation*)navigation;
- (void)webView:(WKWebView*)webView
    didFailProvisionalNavigation:(null_unspecified WKNavigation*)navigation
                       withError:(NSError*)error;
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView;
@end

API_AVAILABLE(macos(10.12))
@interface WKOpenPanelParameters : NSObject
@property (nonatomic, readonly) BOOL allowsMultipleSelection;
@property (nonatomic, readonly) BOOL allowsDirectories API_AVAILABLE(macos(10.13.4));
@end

@protocol WKUIDelegate <NSObject>
@required
- (nullable WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)navigationAction
                    windowFeatures:(WKWindowFeatures*)windowFeatures;
- (void)webView:(WKWebView*)webView
    requestMediaCapturePermissionForOrigin:(WKSecurityOrigin*)origin
                          initiatedByFrame:(WKFrameInfo*)frame
                                      type:(WKMediaCaptureType)type
                           decisionHandler:(void (^)(WKPermissionDecision decision))decisionHandler
    API_AVAILABLE(macos(12.0));
@optional
- (void)webViewDidClose:(WKWebView*)webView;
- (void)webView:(WKWebView*)webView
    runJavaScriptAlertPanelWithMessage:(NSString*)message
                      initiatedByFrame:(WKFrameInfo*)frame
                     completionHandler:(void (^)(void))completionHandler;
- (void)webView:(WKWebView*)webView
    runJavaScriptConfirmPanelWithMessage:(NSString*)message
                        initiatedByFrame:(WKFrameInfo*)frame
                       completionHandler:(void (^)(BOOL result))completionHandler;
- (void)webView:(WKWebView*)webView
    runJavaScriptTextInputPanelWithPrompt:(NSString*)prompt
                              defaultText:(nullable NSString*)defaultText
                         initiatedByFrame:(WKFrameInfo*)frame
                        completionHandler:(void (^)(NSString* _Nullable result))completionHandler;
- (void)webView:(WKWebView*)webView
    runOpenPanelWithParameters:(WKOpenPanelParameters*)parameters
              initiatedByFrame:(WKFrameInfo*)frame
             completionHandler:(void (^)(NSArray<NSURL*>* _Nullable URLs))completionHandler
    API_AVAILABLE(macos(10.12));
@end

@interface WKWebView : NSView
- (instancetype)initWithFrame:(NSRect)frame configuration:(WKWebViewConfiguration*)configuration;
@property (nonatomic, readonly, copy) WKWebViewConfiguration* configuration;
@property (nullable, nonatomic, weak) id<WKNavigationDelegate> navigationDelegate;
@property (nullable, nonatomic, weak) id<WKUIDelegate> UIDelegate;
@property (nullable, nonatomic, readonly, copy) NSURL* URL;
@property (nullable, nonatomic, readonly, copy) NSString* title;
@property (nonatomic, readonly, getter=isLoading) BOOL loading;
@property (nullable, nonatomic, copy) NSString* customUserAgent;
// Safari Web Inspector may inspect the view; default NO (13.3).
@property (nonatomic, getter=isInspectable) BOOL inspectable API_AVAILABLE(macos(13.3));
- (nullable WKNavigation*)loadRequest:(NSURLRequest*)request;
- (nullable WKNavigation*)reload;
- (void)stopLoading;
- (void)startDownloadUsingRequest:(NSURLRequest*)request
                completionHandler:(void (^)(WKDownload*))completionHandler API_AVAILABLE(macos(11.3));
@end

NS_ASSUME_NONNULL_END
