#include "shell/window_fit.hpp"

#include <algorithm>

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

}  // namespace orvane::shell
