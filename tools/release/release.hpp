#pragma once
// The maker's side of the update facility: pack a bundle into the update archive, sign it with minisign,
// write the manifest, and verify an archive with the very code the application runs. Each step is a plain
// function so that main.cpp only parses arguments. Every output file is written whole or not at all
// (temporary file + rename in the same directory).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "update/identity/bundle_identity.hpp"

namespace orvane::release {

// bundle_dir -> gzip'd tar whose single top-level entry is the bundle directory's own name; modes and
// symbolic links are kept (links are stored, never followed), owners are stored as 0.
// The bundle must carry its identity (the identity file, or an "*.app"'s Info.plist): the application
// installs nothing else. With `version`, that identity must name this version, so that a bundle built as
// one version is never published as another (it would be offered again at every start).
Status pack_bundle(const std::filesystem::path& bundle_dir, const std::filesystem::path& output,
                   std::optional<std::string> version = std::nullopt);

// The identity that the top folder of the gzip'd tar `archive` carries, read as the application reads it
// after unpacking (an "*.app" top folder by its Info.plist, any other by its identity file).
Result<update::BundleIdentity> read_archive_identity(const std::filesystem::path& archive);

struct SignRequest {
    std::filesystem::path archive;
    std::filesystem::path secret_key;
    std::string version;                // goes into the trusted comment as "version:<version>"
    std::vector<std::string> extra_fields;  // further TAB-separated trusted-comment fields
    bool legacy = false;                // minisign -l: plain Ed25519 instead of the prehashed form
    std::filesystem::path output;       // the signature text (Base64 of the .minisig file) + "\n"
};

// Runs `minisign -S` (no shell; its prompt, if the key has a password, reaches the terminal), after
// checking that the archive's bundle identity names `version` (read_archive_identity).
Status sign_archive(const SignRequest& request);

struct PlatformEntry {
    std::string key;
    std::string url;
    std::string signature;  // signature text
};

struct ManifestRequest {
    std::string version;
    std::optional<std::string> notes;
    std::string pub_date;  // RFC 3339
    std::vector<PlatformEntry> platforms;
    std::filesystem::path output;
};

Status write_manifest(const ManifestRequest& request);

// The current time as RFC 3339 in UTC, seconds precision ("2026-05-01T10:00:00Z").
std::string now_rfc3339();
// Form check: date "T" time, optional fraction, "Z" or an offset.
bool looks_like_rfc3339(std::string_view text);

// Reads a signature text file: the text without one trailing line break.
Result<std::string> read_signature_text(const std::filesystem::path& file);

struct VerifyOutcome {
    std::optional<std::string> signed_version;  // the trusted comment's version field, when present
};

// Verifies as the application does. Without `announced_version`, the signed version (if any) stands in
// for it, so only the signature itself is judged.
Result<VerifyOutcome> verify_archive(const std::filesystem::path& archive, std::string_view signature_text,
                                     std::string_view public_key_text, std::optional<std::string> announced_version,
                                     bool require_signed_version);

}  // namespace orvane::release
