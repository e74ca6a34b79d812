#pragma once
// Test support: a test CA with a server certificate (tests/support/make_test_certs.sh) and the stand-in
// server (tools/standin/standin_server.py) as a child process on a free loopback port. Everything is
// removed or stopped by the destructors. Not thread-safe; one test thread drives it.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/unique_fd.hpp"
#include "temp_dir.hpp"

namespace orvane::test {

// A TCP port on 127.0.0.1 held by a bound socket that never listens: connections to it are refused for
// as long as the object lives, and no other process can take the port meanwhile.
struct RefusingPort {
    UniqueFd socket;
    std::uint16_t port = 0;
};
Result<RefusingPort> refusing_loopback_port();

struct TestCertificates {
    std::filesystem::path ca;    // PEM of the test CA: hand it to the HTTP client as its CA file
    std::filesystem::path cert;  // server certificate chain
    std::filesystem::path key;   // server key
};

// Runs make_test_certs.sh into `dir`; `hosts` empty: the script's defaults (localhost, 127.0.0.1, ...).
Result<TestCertificates> make_test_certificates(const std::filesystem::path& dir,
                                                const std::vector<std::string>& hosts = {});

class StandinServer {
public:
    struct Options {
        std::optional<TestCertificates> tls;  // absent: plain HTTP
        std::filesystem::path work_dir;       // routes file and request log go here
        std::string host = "127.0.0.1";
        std::optional<std::filesystem::path> root;  // static files
    };

    // Starts the server and waits (up to 30 s) for the port it reports.
    static Result<StandinServer> start(Options options);

    StandinServer(StandinServer&& other) noexcept;
    StandinServer& operator=(StandinServer&&) = delete;
    ~StandinServer();  // SIGTERM, then waits for the process

    std::uint16_t port() const { return m_port; }
    // "https://localhost:<port>" or "http://..." for `host`.
    std::string origin(std::string_view host = "localhost") const;

    // Replaces the routes (a JSON list of rules, see standin_server.py). Written to a new file and renamed
    // into place, so the server never reads half of it and always sees the change.
    void set_routes(const nlohmann::json& routes) const;
    // The requests logged since the last clear_requests(), oldest first.
    std::vector<nlohmann::json> requests() const;
    void clear_requests() const;

private:
    StandinServer() = default;

    pid_t m_pid = -1;
    std::uint16_t m_port = 0;
    bool m_tls = false;
    std::filesystem::path m_routes;
    std::filesystem::path m_log;
};

}  // namespace orvane::test
