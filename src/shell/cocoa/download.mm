// Downloads (WKDownload, macOS 11.3+): each allowed download gets a delegate of its own that asks the
// window's download handler again about every redirect, saves it in the user's Downloads folder under a
// name no existing file has, and reports its end to the handler. On 11.0-11.2 WebKit offers no download
// object; the window's decisions cancel there.

#include "shell/cocoa/objects.hpp"

#include "shell/boundary.hpp"
#include "shell/download_name.hpp"
#include "shell/once_reply.hpp"

API_AVAILABLE(macos(11.3))
@interface OrvaneDownload : NSObject <WKDownloadDelegate>
- (instancetype)initWithHandler:(const orvane::shell::DownloadHandler&)handler source:(orvane::url::Url)source;
- (void)finish:(bool)succeeded;
@end

namespace {

// Downloads in flight. WKDownload.delegate is weak, so this set keeps each delegate until its download ends.
// Main thread only, like every WebKit callback.
API_AVAILABLE(macos(11.3)) NSMutableSet* live_downloads()
{
    static NSMutableSet* set = [NSMutableSet set];
    return set;
}

}  // namespace

@implementation OrvaneDownload {
    orvane::shell::DownloadHandler _handler;
    std::optional<orvane::url::Url> _source;
    std::string _destination;
}

- (instancetype)initWithHandler:(const orvane::shell::DownloadHandler&)handler source:(orvane::url::Url)source
{
    if ((self = [super init])) {
        _handler = handler;
        _source = std::move(source);
    }
    return self;
}

// A redirect leads the download to another URL, which the handler has not seen: it decides again. A
// refused redirect fails the download (didFailWithError follows), so the handler learns of its end.
- (void)download:(WKDownload*)download
    willPerformHTTPRedirection:(NSHTTPURLResponse*)response
                    newRequest:(NSURLRequest*)request
               decisionHandler:(void (^)(WKDownloadRedirectPolicy))decisionHandler
{
    (void)download;
    (void)response;
    orvane::shell::OnceReply<WKDownloadRedirectPolicy> decide(
        [decisionHandler](WKDownloadRedirectPolicy policy) { decisionHandler(policy); },
        WKDownloadRedirectPolicyCancel);
    orvane::shell::contain_exceptions("the download redirect", [&] {
        auto target = orvane::shell::cocoa::shell_url(request.URL);
        if (target && orvane::shell::ask_download(_handler, *target) == orvane::shell::Verdict::Proceed)
            decide(WKDownloadRedirectPolicyAllow);
    });
}

- (void)download:(WKDownload*)download
    decideDestinationUsingResponse:(NSURLResponse*)response
                 suggestedFilename:(NSString*)suggestedFilename
                 completionHandler:(void (^)(NSURL* _Nullable destination))completionHandler
{
    (void)download;
    (void)response;
    // nil cancels the download before anything is written.
    orvane::shell::OnceReply<NSURL*> destination([completionHandler](NSURL* url) { completionHandler(url); }, nil);
    orvane::shell::contain_exceptions("the download destination", [&] {
        // WebKit writes the file itself and may refuse a destination that exists: a free name, no placeholder.
        auto reserved = orvane::shell::reserve_user_download_name(orvane::shell::cocoa::utf8(suggestedFilename));
        if (!reserved) return;
        _destination = *reserved;
        destination([NSURL fileURLWithPath:orvane::shell::cocoa::ns_string(*reserved)]);
    });
}

- (void)finish:(bool)succeeded
{
    if (!succeeded) orvane::shell::remove_download_placeholder(_destination);
    if (_source) orvane::shell::tell_download_finished(_handler, *_source, _destination, succeeded);
    [live_downloads() removeObject:self];
}

- (void)downloadDidFinish:(WKDownload*)download
{
    (void)download;
    [self finish:true];
}

- (void)download:(WKDownload*)download didFailWithError:(NSError*)error resumeData:(NSData*)resumeData
{
    (void)download;
    (void)error;
    (void)resumeData;
    [self finish:false];
}

@end

namespace orvane::shell::cocoa {

void adopt_download(WKDownload* download, const DownloadHandler& handler, url::Url source)
{
    OrvaneDownload* delegate = [[OrvaneDownload alloc] initWithHandler:handler source:std::move(source)];
    [live_downloads() addObject:delegate];
    download.delegate = delegate;
}

}  // namespace orvane::shell::cocoa
