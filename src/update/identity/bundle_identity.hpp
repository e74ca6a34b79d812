#pragma once
// What makes a folder recognisably this application's bundle, so that an update never swaps away a folder
// that merely happens to hold the executable (a bin folder, a build tree).
//
// macOS: an "*.app" whose Contents/Info.plist names the bundle identifier (CFBundleIdentifier) and the
// version (CFBundleShortVersionString). Linux: a folder holding the identity file written when the bundle
// is assembled: plain "key=value" lines, "identifier" and "version" required, '#' comments and unknown
// keys ignored so that later builds may add keys. Nothing in it is secret.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/semver.hpp"

namespace orvane::update {

inline constexpr std::string_view k_bundle_identity_file_name = "bundle-identity";

struct BundleIdentity {
    std::string identifier;
    SemVer version;
};

// The identity file's text; Parse errors name the line or key at fault.
Result<BundleIdentity> parse_bundle_identity(std::string_view text);
std::string format_bundle_identity(const BundleIdentity& identity);

// The identifier and version from an Info.plist in XML form (the form the build writes).
Result<BundleIdentity> parse_info_plist_identity(std::string_view plist_xml);

// Where a bundle folder keeps its identity.
enum class BundleLayout {
    AppBundle,  // macOS "*.app": Contents/Info.plist
    Folder,     // Linux: the identity file at the folder's top
};

// AppBundle for a path whose last name ends in ".app", Folder otherwise.
BundleLayout bundle_layout_of(const std::filesystem::path& bundle);

// Reads the identity of the bundle folder `bundle` as `layout` says. The one-argument form takes the
// layout from the path's name; the other serves folders whose name says nothing (an unpacked archive
// that is to replace a bundle of a known layout).
Result<BundleIdentity> read_bundle_identity(const std::filesystem::path& bundle);
Result<BundleIdentity> read_bundle_identity(const std::filesystem::path& bundle, BundleLayout layout);

// Writes the identity file into `folder` whole or not at all (temporary file, then rename).
Status write_bundle_identity(const std::filesystem::path& folder, const BundleIdentity& identity);

// Ok when `bundle` carries `identifier`; otherwise an error that says what is missing or differs. Used
// before anything is requested or swapped.
Status check_bundle_identity(const std::filesystem::path& bundle, std::string_view identifier);
Status check_bundle_identity(const std::filesystem::path& bundle, std::string_view identifier, BundleLayout layout);

}  // namespace orvane::update
