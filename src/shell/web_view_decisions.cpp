#include "shell/web_view_decisions.hpp"

#include "shell/boundary.hpp"

namespace orvane::shell {

NavigationPolicy decide_navigation_action(const WindowHandlers& handlers, TargetFrame frame,
                                          const std::optional<url::Url>& target, bool becomes_download)
{
    if (frame == TargetFrame::None) {
        if (target) tell_new_window(handlers, *target);
        return NavigationPolicy::Cancel;
    }
    if (!target || ask_navigation(handlers, *target) != Verdict::Proceed) return NavigationPolicy::Cancel;
    if (!becomes_download) return NavigationPolicy::Allow;
    return ask_download(handlers.download, *target) == Verdict::Proceed ? NavigationPolicy::Download
                                                                        : NavigationPolicy::Cancel;
}

NavigationPolicy decide_navigation_response(const WindowHandlers& handlers, bool attachment, bool can_show,
                                            const std::optional<url::Url>& source, bool engine_downloads)
{
    if (!attachment && can_show) return NavigationPolicy::Allow;
    if (!source || ask_download(handlers.download, *source) != Verdict::Proceed) return NavigationPolicy::Cancel;
    if (engine_downloads) return NavigationPolicy::Download;
    tell_download_finished(handlers.download, *source, {}, false);
    return NavigationPolicy::Cancel;
}

}  // namespace orvane::shell
