// The asset scheme on WebKit: each request is answered at once from the application's `serve` function,
// with an NSHTTPURLResponse (a plain NSURLResponse carries no header, and the start page's content-security
// policy is one). WebKit raises when a task is used after it stopped it: tasks are used only while they
// are in the active set.

#include "shell/cocoa/objects.hpp"

#include "shell/boundary.hpp"

@implementation OrvaneAssetSchemeHandler {
    orvane::shell::AssetScheme _assets;
    NSHashTable* _active;  // tasks started and not stopped; weak, WebKit owns them
}

- (instancetype)initWithScheme:(const orvane::shell::AssetScheme&)scheme
{
    if ((self = [super init])) {
        _assets = scheme;
        _active = [NSHashTable weakObjectsHashTable];
    }
    return self;
}

- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask
{
    (void)webView;
    [_active addObject:urlSchemeTask];
    NSURL* url = urlSchemeTask.request.URL;
    // The path as the page sent it, still percent-encoded: NSURL.path would decode it.
    NSURLComponents* components = [NSURLComponents componentsWithURL:url resolvingAgainstBaseURL:NO];
    const std::string path = orvane::shell::cocoa::utf8(components.percentEncodedPath);
    orvane::shell::AssetResponse answer =
        orvane::shell::serve_asset(_assets, path.empty() ? std::string_view("/") : std::string_view(path));

    NSMutableDictionary<NSString*, NSString*>* fields = [NSMutableDictionary dictionary];
    for (const auto& [name, value] : answer.headers) {
        NSString* key = orvane::shell::cocoa::ns_string(name);
        NSString* text = orvane::shell::cocoa::ns_string(value);
        if (key != nil && text != nil) fields[key] = text;
    }
    fields[@"Content-Type"] = orvane::shell::cocoa::ns_string(answer.content_type) ?: @"application/octet-stream";
    fields[@"Content-Length"] = [NSString stringWithFormat:@"%zu", answer.body.size()];
    NSHTTPURLResponse* response = [[NSHTTPURLResponse alloc] initWithURL:url
                                                              statusCode:answer.status
                                                             HTTPVersion:@"HTTP/1.1"
                                                            headerFields:fields];
    if (![_active containsObject:urlSchemeTask]) return;
    @try {
        [urlSchemeTask didReceiveResponse:response];
        [urlSchemeTask didReceiveData:[NSData dataWithBytes:answer.body.data() length:answer.body.size()]];
        [urlSchemeTask didFinish];
    } @catch (NSException* exception) {
        (void)exception;  // stopped meanwhile: nothing more to tell it
    }
    [_active removeObject:urlSchemeTask];
}

- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask
{
    (void)webView;
    [_active removeObject:urlSchemeTask];
}

@end
