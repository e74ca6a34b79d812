// bench_install ARCHIVE SIGNATURE_TEXT_FILE PUBLIC_KEY_TEXT VERSION BUNDLE
// Reads the archive into memory, verifies it as the update task does, installs it over BUNDLE and prints
// the seconds each stage took, in wall time and in processor time (all threads); bench_install.py takes the
// reading stage out of our time, so the line starts "read <seconds>". Exit status 0 only when both succeeded.

#include <time.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "update/download/verify.hpp"
#include "update/install/install.hpp"

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fputs("usage: bench_install ARCHIVE SIGNATURE_TEXT_FILE PUBLIC_KEY_TEXT VERSION BUNDLE\n", stderr);
        return 2;
    }
    using clock = std::chrono::steady_clock;
    // Processor time of all threads next to the wall time: on a shared machine the wall time of a stage
    // says as much about the other processes as about this one.
    auto cpu_now = [] {
        timespec ts{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    };
    const auto t0 = clock::now();
    const double c0 = cpu_now();

    // Read as the download holds it: one buffer of the archive's size (the download reserves the
    // Content-Length), of the same kind, written once.
    std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
    const auto size = static_cast<std::size_t>(in.tellg());
    std::vector<std::byte> buffer;
    buffer.reserve(size);
    in.seekg(0);
    for (char piece[1 << 16]; in.read(piece, sizeof piece) || in.gcount() > 0;) {
        const auto* bytes = reinterpret_cast<const std::byte*>(piece);
        buffer.insert(buffer.end(), bytes, bytes + in.gcount());
    }
    if (buffer.size() != size) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const std::span<const std::byte> archive(buffer.data(), buffer.size());
    std::ifstream sig_in(argv[2]);
    std::string signature((std::istreambuf_iterator<char>(sig_in)), std::istreambuf_iterator<char>());
    while (!signature.empty() && (signature.back() == '\n' || signature.back() == '\r')) signature.pop_back();
    const auto t1 = clock::now();
    const double c1 = cpu_now();

    auto verified = orvane::update::verify_update_signature(archive, signature, argv[3], argv[4],
                                                            orvane::update::SignedVersion::Optional);
    if (!verified) {
        std::fprintf(stderr, "verify: %s\n", verified.error().message.c_str());
        return 1;
    }
    const auto t2 = clock::now();
    const double c2 = cpu_now();

    auto installed = orvane::update::install_bundle(argv[5], archive, {});
    if (!installed) {
        std::fprintf(stderr, "install: %s\n", installed.error().message.c_str());
        return 1;
    }
    const auto t3 = clock::now();
    const double c3 = cpu_now();

    auto s = [](auto d) { return std::chrono::duration<double>(d).count(); };
    std::printf("read %.3f verify %.3f install %.3f (processor time: read %.3f verify %.3f install %.3f)\n", s(t1 - t0),
                s(t2 - t1), s(t3 - t2), c1 - c0, c2 - c1, c3 - c2);
    return 0;
}
