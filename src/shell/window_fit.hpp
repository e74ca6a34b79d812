#pragma once
// The first window's size and place on a screen that may be too small for it. Toolkit-free, so every
// backend decides the same way; the backend measures what it cannot know here (its own decorations and
// menu bar, the monitor's work area) and applies the answer.

#include "shell/shell.hpp"

namespace orvane::shell {

// A rectangle in logical units, origin at the top left of the whole desktop.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct WindowFit {
    Size inner;           // the web view's size
    Rect frame;           // the whole window (inner plus chrome) and where it goes
    bool shrunk = false;  // the requested inner size did not fit and was made smaller
};

// `chrome` is what the window adds around the web view (menu bar, title bar, borders). Each dimension of
// the inner size is the requested one, or as much of the work area as the chrome leaves when that is
// less, but never below the minimum: a work area smaller than the minimum gets a window that overhangs
// it. The frame is centred in the work area; one that is larger than the area starts at its top left
// corner, so the title bar and menus stay on screen. Pure; any thread.
WindowFit fit_window(Size requested_inner, Size min_inner, Size chrome, Rect work_area);

// A rectangle as AppKit gives screens and windows: points, origin at the bottom left of the primary screen
// (the one with the menu bar), y growing upwards.
struct PointRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct AppKitFit {
    PointRect frame;  // for -[NSWindow setFrame:display:]
    Size inner;
    bool shrunk = false;
};

// fit_window for AppKit. `content` is a content rectangle of the requested inner size and
// `frame_for_content` what -[NSWindow frameRectForContentRect:] makes of it: the difference is the title
// bar and borders. `screen` is the primary screen's frame and `visible` its visibleFrame (the menu bar and
// the Dock left out, wherever the Dock is). The visible frame is rounded inwards to whole points and the
// chrome outwards, so that the frame stays inside what is visible.
AppKitFit fit_appkit_window(Size requested_inner, Size min_inner, PointRect content, PointRect frame_for_content,
                            PointRect screen, PointRect visible);

}  // namespace orvane::shell
