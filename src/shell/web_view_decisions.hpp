#pragma once
// The decisions a web view asks of its window: one question per navigation action, naming the frame it
// targets and whether the engine would save it, and one per response, saying whether it can be shown. The
// answers come from the window's handlers through the shell's handler calls (boundary.hpp). Both backends
// translate their engine's questions into these (WKNavigationDelegate and WKUIDelegate on macOS,
// decide-policy on GTK) and the answers back. Main thread.

#include <optional>

#include "shell/shell.hpp"

namespace orvane::shell {

// The frame a navigation action is to load in. None: the link or form names no frame of this view
// (target=_blank), which is a request for a new window.
enum class TargetFrame { None, Main, Sub };

enum class NavigationPolicy { Allow, Cancel, Download };

// A navigation action to `target` (nullopt: a URL that does not parse, which nothing is told of).
// None: the new-window handler is told and the action cancelled, so that the engine does not go on to ask
// for a new web view as well; the navigation handler is not asked. Main and Sub: the navigation handler
// decides, every frame alike; an allowed action that the engine would save (`becomes_download`) proceeds as
// a download only when the download handler lets it.
NavigationPolicy decide_navigation_action(const WindowHandlers& handlers, TargetFrame frame,
                                          const std::optional<url::Url>& target, bool becomes_download);

// A response from `source` that the view is about to show: shown when it is no attachment and the view can
// show its type; anything else can only be saved, and only when the download handler lets it. Where the
// engine cannot hand a download over (`engine_downloads` false: macOS before 11.3) it is cancelled, and the
// download handler that let it is told that it ended without a file.
NavigationPolicy decide_navigation_response(const WindowHandlers& handlers, bool attachment, bool can_show,
                                            const std::optional<url::Url>& source, bool engine_downloads);

}  // namespace orvane::shell
