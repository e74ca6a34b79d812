// Downloads (WKDownload, macOS 11.3+): each allowed download gets a delegate of its own that saves it in
// the user's Downloads folder under a name no existing file has, and reports its end to the window's
// download handler. On 11.0-11.2 WebKit offers no download object; the window's decisions cancel there.

#include "shell/cocoa/cocoa_shell.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "shell/download_name.hpp"
#include "shell/once_reply.hpp"

API_AVAILABLE(macos(11.3))
@interface OrvaneDownload : NSObject <WKDownloadDelegate>
- (instancetype)initWithHandler:(const std::function<orvane::shell::Verdict(const orvane::shell::DownloadEvent&)>&)handler
                         source:(orvane::url::Url)source;
@end

namespace {

// Downloads in flight. WKDownload.delegate is weak, so this set keeps each delegate until its download ends.
// Main thread only, like every WebKit callback.
API_AVAILABLE(macos(11.3)) NSMutableSet* live_downloads()
{
    static NSMutableSet* set = [NSMutableSet set];
    return set;
}

// The user's Downloads folder when the system names one, else the home folder.
std::string download_folder()
{
    NSURL* downloads = [[NSFileManager defaultManager] URLsForDirectory:NSDownloadsDirectory
                                                              inDomains:NSUserDomainMask].firstObject;
    return orvane::shell::choose_download_folder(downloads.isFileURL ? orvane::shell::cocoa::utf8(downloads.path) : "",
                                                 orvane::shell::cocoa::utf8(NSHomeDirectory()));
}

// Removes `path` only when it is still the empty file reserved for a download.
void remove_if_empty(const std::string& path)
{
    struct stat st{};
    if (!path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        ::unlink(path.c_str());
}

}  // namespace

@implementation OrvaneDownload {
    std::function<orvane::shell::Verdict(const orvane::shell::DownloadEvent&)> _handler;
    std::optional<orvane::url::Url> _source;
    std::string _destination;
}

- (instancetype)initWithHandler:(const std::function<orvane::shell::Verdict(const orvane::shell::DownloadEvent&)>&)handler
                         source:(orvane::url::Url)source
{
    if ((self = [super init])) {
        _handler = handler;
        _source = std::move(source);
    }
    return self;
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
    try {
        const std::string folder = download_folder();
        const std::string home = orvane::shell::cocoa::utf8(NSHomeDirectory());
        const std::string name = orvane::shell::sanitize_download_name(orvane::shell::cocoa::utf8(suggestedFilename));
        auto reserved = orvane::shell::reserve_download_path(folder, name);
        if (!reserved && folder != home) reserved = orvane::shell::reserve_download_path(home, name);
        if (!reserved) return;
        // The name is ours now. WebKit writes the file itself and may refuse a destination that exists, so
        // the empty placeholder goes again just before the path is handed over; nothing else had it.
        remove_if_empty(*reserved);
        _destination = *reserved;
        destination([NSURL fileURLWithPath:orvane::shell::cocoa::ns_string(*reserved)]);
    } catch (...) {
    }
}

- (void)finish:(bool)succeeded
{
    if (!succeeded) remove_if_empty(_destination);
    if (_handler && _source) {
        try {
            (void)_handler(orvane::shell::DownloadEvent{orvane::shell::DownloadEvent::Kind::Finished, *_source,
                                                        _destination, succeeded});
        } catch (...) {
        }
    }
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

void adopt_download(WKDownload* download, const std::function<Verdict(const DownloadEvent&)>& handler, url::Url source)
{
    OrvaneDownload* delegate = [[OrvaneDownload alloc] initWithHandler:handler source:std::move(source)];
    [live_downloads() addObject:delegate];
    download.delegate = delegate;
}

}  // namespace orvane::shell::cocoa
