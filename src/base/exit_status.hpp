#pragma once
// Exit statuses the launcher and the GUI module share.

namespace orvane {

// A start that failed: the configuration, the GUI module, building the application or its setup step.
inline constexpr int k_startup_failure_status = 101;

}  // namespace orvane
