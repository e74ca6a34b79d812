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
    orvane::shell::AssetResponse answer = orvane::shell::serve_asset(_assets, orvane::shell::asset_request_path(path));

    NSMutableDictionary<NSString*, NSString*>* fields = [NSMutableDictionary dictionary];
    for (const auto& [name, value] : orvane::shell::asset_header_fields(answer)) {
        NSString* key = orvane::shell::cocoa::ns_string(name);
        NSString* text = orvane::shell::cocoa::ns_string(value);
        // A field that is not UTF-8 cannot be said in an NSString; Content-Type falls back to a safe type.
        if (key != nil && text == nil && [key isEqualToString:@"Content-Type"]) text = @"application/octet-stream";
        if (key != nil && text != nil) fields[key] = text;
    }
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
