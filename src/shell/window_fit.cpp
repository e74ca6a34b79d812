#include "shell/window_fit.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::shell {
namespace {

int fit_dimension(int requested, int minimum, int available)
{
    return std::max(minimum, std::min(requested, available));
}

int centred(int area_start, int area_length, int length)
{
    return area_start + std::max(0, (area_length - length) / 2);
}

}  // namespace

WindowFit fit_window(Size requested_inner, Size min_inner, Size chrome, Rect work_area)
{
    WindowFit fit;
    fit.inner.width = fit_dimension(requested_inner.width, min_inner.width, work_area.width - chrome.width);
    fit.inner.height = fit_dimension(requested_inner.height, min_inner.height, work_area.height - chrome.height);
    fit.shrunk = fit.inner.width < requested_inner.width || fit.inner.height < requested_inner.height;
    fit.frame.width = fit.inner.width + chrome.width;
    fit.frame.height = fit.inner.height + chrome.height;
    fit.frame.x = centred(work_area.x, work_area.width, fit.frame.width);
    fit.frame.y = centred(work_area.y, work_area.height, fit.frame.height);
    return fit;
}

AppKitFit fit_appkit_window(Size requested_inner, Size min_inner, PointRect content, PointRect frame_for_content,
                            PointRect screen, PointRect visible)
{
    const Size chrome{static_cast<int>(std::ceil(frame_for_content.width - content.width)),
                      static_cast<int>(std::ceil(frame_for_content.height - content.height))};
    // Top-left coordinates measure down from the primary screen's top edge.
    const double screen_top = screen.y + screen.height;
    const int left = static_cast<int>(std::ceil(visible.x));
    const int right = static_cast<int>(std::floor(visible.x + visible.width));
    const int top = static_cast<int>(std::ceil(screen_top - (visible.y + visible.height)));
    const int bottom = static_cast<int>(std::floor(screen_top - visible.y));
    const Rect area{left, top, std::max(0, right - left), std::max(0, bottom - top)};

    const WindowFit fit = fit_window(requested_inner, min_inner, chrome, area);
    AppKitFit out;
    out.inner = fit.inner;
    out.shrunk = fit.shrunk;
    out.frame = {static_cast<double>(fit.frame.x), screen_top - (fit.frame.y + fit.frame.height),
                 static_cast<double>(fit.frame.width), static_cast<double>(fit.frame.height)};
    return out;
}

}  // namespace orvane::shell
