// Build step: turns the start-page folder into the C++ table that assets.cpp serves from.
//
//   orvane_embed_assets OUT.cpp --dir FOLDER --window-icon-rgba RAW --window-icon-png PNG
//
// Every regular file of FOLDER becomes an entry keyed "/<name>", Brotli-compressed, with a content type
// chosen by its extension (an unknown extension stops the build). Scripts (.js) contribute the SHA-256
// digest that the pages' content-security policy names; inline scripts of HTML files are digested per page.
// The output is written to a temporary file and renamed, so a failed run never leaves half a table.

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>

#include "base/ascii.hpp"

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string key;
    std::string content_type;
    std::string compressed;
    std::size_t size = 0;
    std::vector<std::string> inline_digests;
};

[[noreturn]] void die(const std::string& message)
{
    std::fprintf(stderr, "orvane_embed_assets: %s\n", message.c_str());
    std::exit(1);
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) die("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<std::string> content_type_for(const fs::path& path)
{
    static const std::map<std::string, std::string, std::less<>> types = {
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".png", "image/png"},
    };
    auto it = types.find(path.extension().string());
    if (it == types.end()) return std::nullopt;
    return it->second;
}

std::string sha256_source(std::string_view bytes)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

// A scan of our own HTML, not a general parser: every <script> start tag without a src attribute opens an
// inline script that runs up to the next </script.
std::vector<std::string> inline_script_digests(const std::string& html)
{
    std::vector<std::string> digests;
    const std::string text = orvane::ascii_lowercase(html);
    std::size_t pos = 0;
    while ((pos = text.find("<script", pos)) != std::string::npos) {
        std::size_t tag_end = text.find('>', pos);
        if (tag_end == std::string::npos) die("unterminated <script> tag");
        std::string_view tag(text.data() + pos + 7, tag_end - pos - 7);
        std::size_t close = text.find("</script", tag_end);
        if (close == std::string::npos) die("<script> without </script>");
        bool has_src = false;
        for (std::size_t at = tag.find("src"); at != std::string_view::npos; at = tag.find("src", at + 1)) {
            bool starts_word = at > 0 && std::string_view(" \t\r\n\f").contains(tag[at - 1]);
            std::size_t after = tag.find_first_not_of(" \t\r\n\f", at + 3);
            if (starts_word && after != std::string_view::npos && tag[after] == '=') has_src = true;
        }
        if (!has_src) digests.push_back(sha256_source(std::string_view(html).substr(tag_end + 1, close - tag_end - 1)));
        pos = close;
    }
    return digests;
}

std::string brotli(const std::string& data, BrotliEncoderMode mode)
{
    std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        die("Brotli compression failed");
    out.resize(size);
    return out;
}

std::string cpp_string(std::string_view s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c < 0x20 || c >= 0x7f) die("unexpected character in a generated string");
        out += static_cast<char>(c);
    }
    return out + "\"";
}

void write_bytes(std::ostream& out, std::string_view name, std::string_view bytes)
{
    out << "alignas(16) constexpr std::uint8_t " << name << "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 20 == 0) out << "\n   ";
        out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
    }
    out << "\n};\n";
}

}  // namespace

int main(int argc, char** argv)
{
    if (sodium_init() < 0) die("libsodium did not initialise");
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty())
        die("usage: orvane_embed_assets OUT.cpp --dir FOLDER --window-icon-rgba RAW --window-icon-png PNG");
    fs::path out_path(args[0]);
    std::optional<fs::path> dir, icon_rgba, icon_png;
    for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--dir")
            dir = args[i + 1];
        else if (args[i] == "--window-icon-rgba")
            icon_rgba = args[i + 1];
        else if (args[i] == "--window-icon-png")
            icon_png = args[i + 1];
        else
            die("unknown option " + std::string(args[i]));
    }
    if (!dir || !icon_rgba || !icon_png || args.size() % 2 == 0) die("missing or odd arguments");

    std::vector<fs::path> paths;
    for (const auto& e : fs::directory_iterator(*dir))
        if (e.is_regular_file()) paths.push_back(e.path());
    std::ranges::sort(paths);
    if (paths.empty()) die("no files in " + dir->string());

    std::vector<Entry> entries;
    std::vector<std::string> script_digests;
    for (const auto& path : paths) {
        auto type = content_type_for(path);
        if (!type) die("no content type known for " + path.string());
        std::string data = read_file(path);
        Entry e{"/" + path.filename().string(), *type, {}, data.size(), {}};
        bool text = type->starts_with("text/");
        e.compressed = brotli(data, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC);
        if (path.extension() == ".js") script_digests.push_back(sha256_source(data));
        if (path.extension() == ".html") e.inline_digests = inline_script_digests(data);
        entries.push_back(std::move(e));
    }

    std::string rgba = read_file(*icon_rgba);
    if (rgba.size() != 32 * 32 * 4)
        die("the window icon must be 32 x 32 RGBA (4096 bytes), got " + std::to_string(rgba.size()));
    std::string png = read_file(*icon_png);

    std::ostringstream out;
    out << "// Generated by orvane_embed_assets from the start-page folder. Do not edit.\n"
        << "#include \"assets/assets.hpp\"\n\nnamespace orvane::assets {\nnamespace {\n\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        write_bytes(out, "k_file_" + std::to_string(i), entries[i].compressed);
        out << "constexpr std::string_view k_inline_" << i << "[] = {";
        for (const auto& d : entries[i].inline_digests) out << cpp_string(d) << ", ";
        out << "\"\"};\n\n";
    }
    write_bytes(out, "k_window_icon", rgba);
    write_bytes(out, "k_window_icon_png", png);
    out << "\nconstexpr std::string_view k_script_digests[] = {";
    for (const auto& d : script_digests) out << cpp_string(d) << ", ";
    out << "\"\"};\n\nconstexpr EmbeddedFile k_files[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        out << "    {" << cpp_string(e.key) << ", " << cpp_string(e.content_type) << ", k_file_" << i << ", " << e.size
            << ", std::span(k_inline_" << i << ", " << e.inline_digests.size() << ")},\n";
    }
    out << "};\n\n}  // namespace\n\n"
        << "std::span<const EmbeddedFile> embedded_files() { return k_files; }\n"
        << "std::span<const std::string_view> script_digests() { return std::span(k_script_digests, "
        << script_digests.size() << "); }\n"
        << "std::span<const std::uint8_t, k_window_icon_bytes> default_window_icon() { return std::span<const "
           "std::uint8_t, k_window_icon_bytes>(k_window_icon, k_window_icon_bytes); }\n"
        << "std::span<const std::uint8_t> default_window_icon_png() { return k_window_icon_png; }\n\n"
        << "}  // namespace orvane::assets\n";

    fs::path tmp = out_path;
    tmp += ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << out.str();
        if (!f.flush()) die("cannot write " + tmp.string());
    }
    std::error_code ec;
    fs::rename(tmp, out_path, ec);
    if (ec) die("cannot rename to " + out_path.string() + ": " + ec.message());
    return 0;
}
