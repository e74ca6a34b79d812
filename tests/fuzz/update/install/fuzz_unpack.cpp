// Feeds unpack_archive with arbitrary archives. The first byte chooses the form: even, the rest is the
// archive as received (exercising the gzip framing checks); odd, the rest is a tar stream that is
// gzip-compressed here first, so that the tar reader and the unpacker see well-formed compression.
// Each input is unpacked into a fresh directory, which is then removed; a crash, a hang or a sanitizer
// report is the failure.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/unique_fd.hpp"
#include "temp_dir.hpp"
#include "update/install/unpack.hpp"

namespace {

std::vector<std::byte> gzip(const std::uint8_t* data, std::size_t size)
{
    z_stream s{};
    deflateInit2(&s, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::vector<std::byte> out(deflateBound(&s, size) + 32);
    s.next_in = const_cast<Bytef*>(data);
    s.avail_in = static_cast<uInt>(size);
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > (1u << 20)) return 0;
    std::vector<std::byte> archive;
    if (data[0] & 1) {
        archive = gzip(data + 1, size - 1);
    } else {
        archive.resize(size - 1);
        std::copy(reinterpret_cast<const std::byte*>(data + 1), reinterpret_cast<const std::byte*>(data + size),
                  archive.begin());
    }

    const orvane::test::TempDir temp("fuzz-unpack", "/tmp");
    orvane::UniqueFd dir(::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) (void)orvane::update::unpack_archive(archive, dir.get());
    return 0;
}
