/*
 * Checks the window icon against the committed PNG, and walks the PNG, ICNS and ICO files to see
 * that the sizes they announce match the images inside. The files are read as raw bytes from the
 * source tree; two small number readers, one for each byte order, serve a PNG header check that
 * both container tests reuse. Pixels are decoded by a separate ImageMagick process, so the machine
 * needs its convert command on the PATH.
 */
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "assets/assets.hpp"
#include "config/configuration.hpp"

namespace orvane::assets {
namespace {

std::string read_source(std::string_view relative)
{
    std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/" + std::string(relative), std::ios::binary);
    // A missing file is recorded as a failure but does not stop the test: the result is then an
    // empty string, so callers check the size before they index into it.
    EXPECT_TRUE(in) << relative;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each byte passes through uint8_t because char may be signed, and a byte such as 0x89 would
// otherwise spread its sign over the upper bits. There is no bounds check: the caller makes sure
// that four bytes follow `at`. The bytes 00 00 01 00 give 256.
std::uint32_t be32(std::string_view s, std::size_t at)
{
    return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

// The mirror of be32 for the ICO directory, with the same precondition: here the bytes 00 01 00 00
// give 256.
std::uint32_t le32(std::string_view s, std::size_t at)
{
    return std::uint32_t(std::uint8_t(s[at])) | (std::uint32_t(std::uint8_t(s[at + 1])) << 8) |
           (std::uint32_t(std::uint8_t(s[at + 2])) << 16) | (std::uint32_t(std::uint8_t(s[at + 3])) << 24);
}

struct PngInfo {
    std::uint32_t width, height;
    int colour_type;
};

std::optional<PngInfo> png_info(std::string_view png)
{
    // 33 bytes are the 8-byte signature plus a whole IHDR chunk (length 4, type 4, data 13,
    // checksum 4), so the fixed offsets read below are in range. Checksums and pixel data are not
    // looked at.
    if (png.size() < 33 || png.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8) || png.substr(12, 4) != "IHDR")
        return std::nullopt;
    return PngInfo{be32(png, 16), be32(png, 20), png[25]};
}

// Independent decoder: ImageMagick's reading of the committed PNG.
std::string imagemagick_rgba(const std::string& path)
{
    // The output is bare RGBA, four bytes a pixel with no header, so its length alone tells the
    // pixel count.
    std::string cmd = "convert '" + path + "' -depth 8 rgba:-";
    std::FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    // popen succeeds even when the shell cannot find convert; only the exit status collected here
    // shows that.
    EXPECT_EQ(::pclose(pipe), 0) << cmd;
    return out;
}

TEST(WindowIcon, IsThePixelsOfTheCommitted32PixelPng)
{
    auto icon = default_window_icon();
    // 32 * 32 pixels * 4 bytes. The check is fatal because fixed positions are indexed below.
    ASSERT_EQ(icon.size(), 4096u);
    std::string expected = imagemagick_rgba(std::string(ORVANE_SOURCE_DIR) + "/icons/32x32.png");
    ASSERT_EQ(expected.size(), 4096u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(icon.data()), icon.size()), expected);
    // The rounded corner is transparent, the middle opaque: the alpha channel made it through.
    EXPECT_EQ(icon[3], 0);
    // Row 16, column 16: pixel 528, whose alpha is byte 2115.
    EXPECT_EQ(icon[(16 * 32 + 16) * 4 + 3], 255);

    auto png = default_window_icon_png();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(png.data()), png.size()), read_source("icons/32x32.png"));
}

TEST(IconSet, PngFilesHaveTheirNamedSizes)
{
    const std::map<std::string_view, std::uint32_t> sides = {
        {"icons/32x32.png", 32}, {"icons/128x128.png", 128}, {"icons/128x128@2x.png", 256}};
    for (auto path : config::k_icon_set) {
        std::string data = read_source(path);
        ASSERT_FALSE(data.empty()) << path;
        // Containers only have to be non-empty here; the tests below open them up.
        if (!path.ends_with(".png")) continue;
        auto info = png_info(data);
        ASSERT_TRUE(info.has_value()) << path;
        // at() throws for a PNG that is in the icon set but not in the table, so a new PNG needs
        // an entry above.
        EXPECT_EQ(info->width, sides.at(path)) << path;
        EXPECT_EQ(info->height, sides.at(path)) << path;
        EXPECT_EQ(info->colour_type, 6) << path << " is not RGBA";
    }
}

TEST(IconSet, IcnsElementsAreWellFormedPngsOfTheirTypeSize)
{
    // Sides are in pixels, not points, which is why two types can share one: ic11 is 16 pt at 2x,
    // hence 32.
    const std::map<std::string, std::uint32_t> side_of_type = {
        {"icp4", 16},  {"icp5", 32},  {"ic11", 32},  {"icp6", 64},  {"ic12", 64},  {"ic07", 128},
        {"ic08", 256}, {"ic13", 256}, {"ic09", 512}, {"ic14", 512}, {"ic10", 1024}};
    std::string icns = read_source("icons/icon.icns");
    ASSERT_GE(icns.size(), 8u);
    EXPECT_EQ(icns.substr(0, 4), "icns");
    // The length in the file header counts the whole file, its own 8 bytes included.
    EXPECT_EQ(be32(icns, 4), icns.size());
    std::size_t pos = 8, elements = 0;
    bool has_128 = false, has_256 = false;
    while (pos < icns.size()) {
        ASSERT_LE(pos + 8, icns.size());
        std::string type = icns.substr(pos, 4);
        std::uint32_t length = be32(icns, pos + 4);
        // An element's length includes its 8-byte header. Anything smaller would make `length - 8`
        // wrap around below, and zero would keep the loop in place forever.
        ASSERT_GE(length, 8u) << type;
        ASSERT_LE(pos + length, icns.size()) << type;
        ASSERT_TRUE(side_of_type.contains(type)) << "unexpected element " << type;
        auto info = png_info(std::string_view(icns).substr(pos + 8, length - 8));
        ASSERT_TRUE(info.has_value()) << type;
        EXPECT_EQ(info->width, side_of_type.at(type)) << type;
        EXPECT_EQ(info->height, side_of_type.at(type)) << type;
        has_128 |= type == "ic07";
        has_256 |= type == "ic08";
        pos += length;
        ++elements;
    }
    EXPECT_EQ(pos, icns.size());
    EXPECT_GE(elements, 2u);
    EXPECT_TRUE(has_128 && has_256);
}

// The macOS bundle's icon: every element from 16 px to 1024 px (512 pt at 2x), so that Finder, the Dock
// and the App Switcher never scale one up.
TEST(IconSet, IcnsHoldsEverySizeUpTo1024)
{
    std::string icns = read_source("icons/icon.icns");
    std::set<std::string> types;
    for (std::size_t pos = 8; pos + 8 <= icns.size();) {
        types.insert(icns.substr(pos, 4));
        std::uint32_t length = be32(icns, pos + 4);
        // Keeps a zero length from looping forever; the test above is the one that reports bad
        // lengths.
        if (length < 8) break;
        pos += length;
    }
    const std::set<std::string> every = {"icp4", "icp5", "ic11", "icp6", "ic12", "ic07",
                                         "ic08", "ic13", "ic09", "ic14", "ic10"};
    EXPECT_EQ(types, every);
}

TEST(IconSet, IcoDirectoryPointsAtPngsOfTheListedSizes)
{
    std::string ico = read_source("icons/icon.ico");
    ASSERT_GE(ico.size(), 6u);
    // The explicit length is needed because the text starts with a NUL and would otherwise be
    // taken as empty.
    EXPECT_EQ(ico.substr(0, 4), std::string("\0\0\1\0", 4));
    std::size_t count = std::uint8_t(ico[4]) | (std::uint8_t(ico[5]) << 8);
    ASSERT_GE(count, 1u);
    ASSERT_GE(ico.size(), 6 + 16 * count);
    bool has_32 = false, has_256 = false;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t e = 6 + 16 * i;
        // One byte cannot hold 256, so the format writes it as 0. Only the width byte is read, and
        // the image must match it on both sides.
        std::uint32_t side = std::uint8_t(ico[e]) == 0 ? 256 : std::uint8_t(ico[e]);
        std::uint32_t size = le32(ico, e + 8), offset = le32(ico, e + 12);
        // Widened before the addition, so that two large 32-bit values do not wrap to a small sum
        // where size_t has 64 bits.
        ASSERT_LE(std::size_t(offset) + size, ico.size()) << "entry " << i;
        auto info = png_info(std::string_view(ico).substr(offset, size));
        ASSERT_TRUE(info.has_value()) << "entry " << i;
        EXPECT_EQ(info->width, side);
        EXPECT_EQ(info->height, side);
        has_32 |= side == 32;
        has_256 |= side == 256;
    }
    EXPECT_TRUE(has_32 && has_256);
}

}  // namespace
}  // namespace orvane::assets
