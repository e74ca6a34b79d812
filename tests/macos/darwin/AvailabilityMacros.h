// Darwin's <AvailabilityMacros.h>: the deployment target the macOS build sets (11.0). Type-check only.
#pragma once
#define MAC_OS_X_VERSION_10_15 101500
#define MAC_OS_VERSION_11_0 110000
#define MAC_OS_X_VERSION_MIN_REQUIRED MAC_OS_VERSION_11_0
#define MAC_OS_X_VERSION_MAX_ALLOWED 140000
