/*
 * Reads, writes and compares the identifier and version that identify a bundle folder. An ".app"
 * layout takes them from Contents/Info.plist, a plain folder from a key=value file, and both
 * parsers end in make_identity so that the same checks apply. The layout comes from the folder's
 * name unless the caller passes one. write_bundle_identity produces the key=value form that
 * parse_bundle_identity reads back, and check_bundle_identity builds on the reader to compare
 * identifiers.
 */
#include "update/identity/bundle_identity.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "base/ascii.hpp"
#include "base/try.hpp"

namespace orvane::update {
namespace {

Result<std::string> read_small_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(ErrorKind::Io, "cannot read " + path.string());
    std::ostringstream text;
    // An identity is a few lines; a huge file here is not one of ours.
    constexpr std::size_t k_limit = 1 << 20;
    char buffer[4096];
    std::size_t total = 0;
    // The last, short block makes read fail although bytes arrived, so gcount is tested too. A
    // file of 5000 bytes gives 4096, then 904 with the stream already failed, then 0, which ends
    // the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        total += static_cast<std::size_t>(in.gcount());
        // Checked before the block is stored, so the text never grows past the limit; a file of
        // exactly 1048576 bytes is still accepted.
        if (total > k_limit) return fail(ErrorKind::Parse, path.string() + " is too large to be a bundle identity");
        text.write(buffer, in.gcount());
    }
    return text.str();
}

// An accepted identifier holds no blank, line break or "=", so format_bundle_identity can write it
// without escaping and the parser reads back the same text.
bool valid_identifier(std::string_view id)
{
    if (id.empty()) return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// The text of the first <string> element after <key>name</key>, with the five predefined XML entities
// decoded. Enough for the plist the build writes; anything else fails to parse rather than guessing.
Result<std::string> plist_string(std::string_view xml, std::string_view key)
{
    const std::string open_key = "<key>" + std::string(key) + "</key>";
    auto at = xml.find(open_key);
    if (at == std::string_view::npos) return fail(ErrorKind::Parse, "Info.plist has no " + std::string(key));
    auto rest = xml.substr(at + open_key.size());
    auto start = rest.find_first_not_of(" \t\r\n");
    // Only whitespace may stand between the key and its value, so an <integer> or an XML comment
    // there is an error. The 8 is the length of "<string>"; substr shortens the piece near the end
    // of the text, which then simply fails to match.
    if (start == std::string_view::npos || rest.substr(start, 8) != "<string>")
        return fail(ErrorKind::Parse, "Info.plist's " + std::string(key) + " is not a string");
    rest.remove_prefix(start + 8);
    auto end = rest.find("</string>");
    if (end == std::string_view::npos)
        return fail(ErrorKind::Parse, "Info.plist's " + std::string(key) + " is not closed");
    std::string out;
    auto raw = rest.substr(0, end);
    // Decoding is a single pass, so "&amp;lt;" becomes "&lt;" and is not decoded again.
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            out.push_back(raw[i]);
            continue;
        }
        static constexpr std::pair<std::string_view, char> entities[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        bool matched = false;
        for (auto [name, ch] : entities) {
            if (raw.substr(i, name.size()) == name) {
                out.push_back(ch);
                // The loop's own ++i adds the last step: in "a&amp;b" the match at 1 moves i to 5,
                // and the next round reads "b" at 6.
                i += name.size() - 1;
                matched = true;
                break;
            }
        }
        // Numeric references such as "&#38;" end here as well.
        if (!matched) return fail(ErrorKind::Parse, "Info.plist's " + std::string(key) + " has an unknown entity");
    }
    return std::string(trim_ascii_whitespace(out));
}

// The shared last step of both parsers; `where` names the source at the front of each error
// message.
Result<BundleIdentity> make_identity(std::string identifier, std::string_view version_text, std::string_view where)
{
    if (!valid_identifier(identifier))
        return fail(ErrorKind::Parse,
                    std::string(where) + ": identifier '" + identifier + "' is not a bundle identifier");
    auto version = SemVer::parse(version_text);
    if (!version) return fail(ErrorKind::Parse, std::string(where) + ": version: " + version.error().message);
    return BundleIdentity{std::move(identifier), std::move(*version)};
}

}  // namespace

Result<BundleIdentity> parse_bundle_identity(std::string_view text)
{
    std::optional<std::string> identifier;
    std::optional<std::string> version;
    std::size_t line_no = 0;
    while (!text.empty()) {
        // Blank and comment lines are counted too, so the number in an error matches the line in
        // the file.
        ++line_no;
        auto nl = text.find('\n');
        auto line = trim_ascii_whitespace(text.substr(0, nl));
        // `line` stays valid, because this only moves the view's start and leaves the characters
        // alone. A last line without a newline empties the view and ends the loop.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.empty() || line.front() == '#') continue;
        // Split at the first "=", so a value may contain further ones: "a=b=c" gives the value
        // "b=c".
        auto eq = line.find('=');
        if (eq == std::string_view::npos)
            return fail(ErrorKind::Parse, "bundle identity line " + std::to_string(line_no) + " is not key=value");
        auto key = trim_ascii_whitespace(line.substr(0, eq));
        auto value = std::string(trim_ascii_whitespace(line.substr(eq + 1)));
        auto* slot = key == "identifier" ? &identifier : key == "version" ? &version : nullptr;
        // Unknown keys are skipped, so a file that carries additional entries can still be read.
        if (!slot) continue;
        // A repeated key is refused even when both values agree. An empty value also fills the
        // slot, and is left for make_identity to judge.
        if (*slot) return fail(ErrorKind::Parse, "bundle identity names " + std::string(key) + " twice");
        *slot = std::move(value);
    }
    if (!identifier) return fail(ErrorKind::Parse, "bundle identity has no identifier");
    if (!version) return fail(ErrorKind::Parse, "bundle identity has no version");
    return make_identity(std::move(*identifier), *version, "bundle identity");
}

std::string format_bundle_identity(const BundleIdentity& identity)
{
    // The first line starts with "#", which parse_bundle_identity skips.
    return "# This folder is an installed application bundle; its updater replaces it as a whole.\n"
           "identifier=" +
           identity.identifier + "\nversion=" + identity.version.to_string() + "\n";
}

Result<BundleIdentity> parse_info_plist_identity(std::string_view plist_xml)
{
    auto identifier = ORVANE_TRY(plist_string(plist_xml, "CFBundleIdentifier"));
    auto version = ORVANE_TRY(plist_string(plist_xml, "CFBundleShortVersionString"));
    return make_identity(std::move(identifier), version, "Info.plist");
}

BundleLayout bundle_layout_of(const std::filesystem::path& bundle)
{
    auto name = bundle.filename();
    // A path with a trailing slash has an empty filename: for "/x/Foo.app/" the name comes from
    // the parent path, "/x/Foo.app". The extension must be exactly ".app"; a folder named just
    // ".app" has no extension and counts as Folder.
    if (name.empty()) name = bundle.parent_path().filename();
    return name.extension() == ".app" ? BundleLayout::AppBundle : BundleLayout::Folder;
}

Result<BundleIdentity> read_bundle_identity(const std::filesystem::path& bundle)
{
    return read_bundle_identity(bundle, bundle_layout_of(bundle));
}

Result<BundleIdentity> read_bundle_identity(const std::filesystem::path& bundle, BundleLayout layout)
{
    std::error_code ec;
    // With an error code the call returns false instead of throwing, so a missing path gets the
    // same message.
    if (!std::filesystem::is_directory(bundle, ec))
        return fail(ErrorKind::Config, bundle.string() + " is not a folder");
    if (layout == BundleLayout::AppBundle) {
        return parse_info_plist_identity(ORVANE_TRY(read_small_file(bundle / "Contents" / "Info.plist")));
    }
    auto path = bundle / k_bundle_identity_file_name;
    // A link could lend the folder another bundle's identity: only a file of its own counts.
    if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::regular)
        return fail(ErrorKind::Config,
                    bundle.string() + " holds no bundle identity file; it is not an application bundle");
    return parse_bundle_identity(ORVANE_TRY(read_small_file(path)));
}

Status write_bundle_identity(const std::filesystem::path& folder, const BundleIdentity& identity)
{
    auto target = folder / k_bundle_identity_file_name;
    // The temporary file sits in the same folder so that the rename stays within one file system
    // and replaces the target in one step; a reader finds the old identity or the new one, not
    // half a file.
    auto temporary = folder / (std::string(k_bundle_identity_file_name) + ".tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << format_bundle_identity(identity);
        // Flushed before the test, so that a write error still held back by the buffer shows up in
        // the stream's state. The same test catches a failed open. The enclosing block closes the
        // file before the rename.
        out.flush();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return fail(ErrorKind::Io, "cannot write " + temporary.string());
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, target, ec);
    if (ec) {
        // A separate error code keeps the cleanup from overwriting the rename's error, which the
        // message below still needs.
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return fail(ErrorKind::Io, "cannot write " + target.string() + ": " + ec.message());
    }
    return {};
}

Status check_bundle_identity(const std::filesystem::path& bundle, std::string_view identifier)
{
    return check_bundle_identity(bundle, identifier, bundle_layout_of(bundle));
}

Status check_bundle_identity(const std::filesystem::path& bundle, std::string_view identifier, BundleLayout layout)
{
    const auto identity = ORVANE_TRY(read_bundle_identity(bundle, layout));
    // The comparison is exact, including case. The version is not compared, but it must have
    // parsed for the read to succeed.
    if (identity.identifier != identifier)
        return fail(ErrorKind::Config, bundle.string() + " belongs to '" + identity.identifier + "', not to '" +
                                           std::string(identifier) + "'");
    return {};
}

}  // namespace orvane::update
