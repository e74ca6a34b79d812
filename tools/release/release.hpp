#pragma once
// The maker's side of the updater: pack a bundle into the update archive, sign it with minisign,
// write the manifest, and verify an archive with the very code the application runs. Each step is a plain
// function so that main.cpp only parses arguments. Every output file is written whole or not at all
// (temporary file, synced, renamed in the same directory, which is synced in turn), so that not even a
// power cut leaves an empty or half-written file under its name.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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
    std::string version;                    // goes into the trusted comment as "version:<version>"
    std::vector<std::string> extra_fields;  // further TAB-separated trusted-comment fields
    bool legacy = false;                    // minisign -l: plain Ed25519 instead of the prehashed form
    std::filesystem::path output;           // the signature text (Base64 of the .minisig file) + "\n"
    // The secret key's password, handed to minisign on its standard input. Absent: minisign reads our own
    // standard input (its prompt reaches the terminal).
    std::optional<std::string> password;
};

// Runs `minisign -S` (no shell, so nothing of the key or password appears in a command line), after
// checking that the archive's bundle identity names `version` (read_archive_identity).
Status sign_archive(const SignRequest& request);

// From now on SIGINT, SIGTERM and SIGHUP no longer end the process at once: the signal is recorded, a
// running minisign is asked to stop, and the step under way fails, so that its temporary files are
// removed on the way out (Ctrl-C at minisign's password prompt, a cancelled CI job).
void catch_interruptions();
// The signal caught since catch_interruptions(), or 0.
int interruption();
// "interrupted by SIGINT; nothing was published".
Error interruption_error();

struct PlatformEntry {
    std::string key;
    std::string url;
    std::string signature;  // signature text
};

// "<os>-<arch>" or "<os>-<arch>-app", lower-case ASCII letters, digits and "_" ("linux-x86_64",
// "darwin-aarch64-app"): the two forms of key the application looks up for its machine.
bool is_platform_key(std::string_view key);

struct ManifestRequest {
    std::string version;
    std::optional<std::string> notes;  // absent: a merged manifest keeps its notes
    std::string pub_date;              // RFC 3339
    std::vector<PlatformEntry> platforms;
    // An existing manifest of the same version whose other platforms are kept (it may be `output` itself).
    std::optional<std::filesystem::path> merge;
    std::filesystem::path output;
};

struct ManifestPlan {
    std::string text;                   // the manifest, ready to be written
    std::vector<std::string> kept;      // platform keys taken over unchanged from the merged manifest
    std::vector<std::string> replaced;  // keys of the merged manifest that now carry the new download
};

// The manifest for `request`, merged into `existing` (the text of request.merge) when given. Each key of
// request.platforms gets its own url and signature; an entry of the merged manifest under the other form
// of the same platform's key ("linux-x86_64" / "linux-x86_64-app") gets the new download too, since the
// application prefers the "-app" form and would otherwise keep fetching the old one. Refuses a merged
// manifest the application would not read, one that announces another version, and one that serves every
// machine with a top-level url.
Result<ManifestPlan> compose_manifest(const ManifestRequest& request, std::optional<std::string_view> existing);

// Reads `text` with the application's own manifest reader and checks that it announces `request.version`
// and that a machine of each requested platform is given exactly that platform's url and signature.
Status check_manifest(std::string_view text, const ManifestRequest& request);

// compose_manifest (reading request.merge), check_manifest, then the file written whole.
Result<ManifestPlan> write_manifest(const ManifestRequest& request);

// Makes what was written through `fd` (a file's contents, or the names in a folder) last through a power
// cut before the caller goes on: fsync, and on macOS F_FULLFSYNC, without which the drive may still hold
// it in its cache.
Status sync_to_disk(int fd);
// The same for the names in the folder `dir`: a file renamed or linked into it is there after a power cut.
Status sync_folder(const std::filesystem::path& dir);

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

struct PublishRequest {
    std::filesystem::path bundle;                // the assembled bundle folder (or the signed, stapled .app)
    std::string version;                         // must be the bundle's own version
    std::string identifier;                      // the bundle identifier the installed application accepts
    std::string platform;                        // the manifest key, e.g. "linux-x86_64"
    std::string base_url;                        // https folder the archive is served from
    std::filesystem::path secret_key;            // minisign secret key
    std::optional<std::string> password;         // see SignRequest::password
    std::string public_key;                      // Base64 of the .pub file, as the application's build setting holds it
    std::optional<std::filesystem::path> merge;  // latest.json of this version to add the platform to
    std::optional<std::string> notes;
    std::string pub_date;                     // RFC 3339
    std::filesystem::path output_dir;         // receives the archive, its .sig and latest.json
    std::optional<std::string> archive_name;  // default: default_archive_name()
};

struct PublishOutcome {
    std::filesystem::path archive;
    std::filesystem::path signature;
    std::filesystem::path manifest;
    std::string url;  // where latest.json tells the platform's machines to download the archive
    std::optional<std::string> signed_version;
    ManifestPlan plan;
};

// "<bundle name without .app>-<version>-<platform>.tar.gz": every release and platform gets a name of its
// own, so a published archive is never overwritten (caches in front of static hosting would go on serving
// the old bytes against the new signature).
std::string default_archive_name(const std::filesystem::path& bundle, std::string_view version,
                                 std::string_view platform);

// The whole release in one step: check the bundle's identity against the identifier and version, pack,
// sign, verify archive and signature as the application does, compose latest.json (merging when asked)
// and read it back with the application's reader; only then move the three files into output_dir (the
// archive and its .sig under names that must be new there, latest.json last). Everything is prepared in
// a hidden folder inside output_dir that is removed on every way out, so a refusal leaves output_dir as
// it was.
Result<PublishOutcome> publish_release(const PublishRequest& request);

}  // namespace orvane::release
