// The startup update task against the stand-in server over HTTPS on loopback (throwaway CA), with updates
// published by the maker's release tool and signed by the real minisign with the build's test key.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "install_support.hpp"
#include "standin_process.hpp"
#include "update/check/facility.hpp"
#include "update/install/privileged_command.hpp"
#include "update/install/startup_task.hpp"

namespace orvane::test {
namespace {

using update::shell_quote;

// Runs the startup update task against a local HTTPS server and judges it by the sandboxed
// bundle's files, the requests the server recorded and the temporaries left behind. The suite
// builds the certificates, the server and two signed releases once. Each run then makes its own
// bundle at 0.1.5, sets the routes and clears the request log before the task starts. The release
// tool writes the manifest at that point, so a run can pair a version with another release's
// archive or signature. One test calls the task synchronously and checks at once; the other starts
// it in the background and polls.
std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void shell_or_throw(const std::string& command)
{
    // The exit status means something only after a normal exit, so WIFEXITED is tested first.
    // Output is discarded, which leaves the command in the exception as the only clue.
    const int status = run_shell(command + " >/dev/null 2>&1");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("failed: " + command);
}

// Request paths in arrival order.
std::vector<std::string> request_paths(const StandinServer& server)
{
    // The tests compare these with bare paths although the endpoint URL carries a query, so the
    // server has to record the path apart from the query.
    std::vector<std::string> out;
    for (const auto& request : server.requests()) out.push_back(request["path"].get<std::string>());
    return out;
}

std::string server_url(const StandinServer& server, std::string_view path)
{
    return server.origin("127.0.0.1") + std::string(path);
}

// The maker's side: a new bundle packed, signed with the test key and announced, by the release tool.
struct Release {
    fs::path archive;
    fs::path signature;
};

Release publish(const fs::path& dir, const std::string& version, const std::string& name)
{
    // `name` keeps releases in one directory apart: "newer" gives newer/Orvane.app, newer.tar.gz
    // and newer.tar.gz.sig. Packing comes before signing, because the signature covers the
    // finished archive. `version` enters the command unquoted and must hold no shell characters.
    const fs::path bundle = dir / name / "Orvane.app";
    make_bundle(bundle, version);
    Release r{dir / (name + ".tar.gz"), dir / (name + ".tar.gz.sig")};
    const std::string tool = shell_quote(ORVANE_RELEASE_TOOL);
    shell_or_throw(tool + " pack --bundle " + shell_quote(bundle.string()) + " --output " + shell_quote(r.archive.string()));
    shell_or_throw(tool + " sign --archive " + shell_quote(r.archive.string()) + " --secret-key " +
                   shell_quote(ORVANE_SOURCE_DIR "/tests/fixtures/update_test_key.key") + " --version " + version +
                   " --output " + shell_quote(r.signature.string()));
    return r;
}

class StartupTask : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The sandbox comes first: its root holds the certificates, the releases and the server's
        // working directory.
        s_dir = new Sandbox();
        const fs::path d = s_dir->root();
        auto certs = make_test_certificates(d, {"127.0.0.1"});
        if (!certs) throw std::runtime_error(certs.error().message);
        auto server = StandinServer::start({.tls = *certs, .work_dir = d});
        if (!server) throw std::runtime_error(server.error().message);
        s_server = new StandinServer(std::move(*server));
        s_newer = new Release(publish(d, "0.1.6", "newer"));
        s_older = new Release(publish(d, "0.1.4", "older"));
    }
    static void TearDownTestSuite()
    {
        // Reverse order of creation, so the server is gone before the directory it serves.
        // Deleting a null pointer does nothing, which covers a setup that threw halfway.
        delete s_older;
        delete s_newer;
        delete s_server;
        delete s_dir;
    }

    // The build's configuration with the endpoint on the stand-in server.
    static config::Configuration configuration()
    {
        // Only the endpoint changes; the other compiled values stay as built. The double-braced
        // names go in as literal text, since nothing here formats the string.
        config::BuildValues values = config::compiled_build_values();
        values.update_endpoint =
            server_url(*s_server, "/desktop/latest.json?target={{target}}&arch={{arch}}&current={{current_version}}");
        auto c = config::Configuration::create(values);
        if (!c) throw std::runtime_error(c.error().message);
        return *c;
    }

    // Routes that announce `version` with the archive of `release` and the signature `signature`.
    static nlohmann::json announce(const std::string& version, const Release& release, const fs::path& signature)
    {
        const std::string platform = std::string(update::build_os_name()) + "-" + std::string(update::build_arch());
        // Named by version alone, so a second call for 0.1.6 overwrites the first manifest,
        // whatever signature that one carried.
        const fs::path manifest = s_dir->root() / ("latest-" + version + ".json");
        shell_or_throw(shell_quote(ORVANE_RELEASE_TOOL) + " manifest --version " + version + " --url " +
                       shell_quote(server_url(*s_server, "/Orvane.app.tar.gz")) + " --signature " +
                       shell_quote(signature.string()) + " --platform " + platform + "-app --output " +
                       shell_quote(manifest.string()));
        // The bodies are bare file names because both files lie in the server's working directory.
        // The manifest must stay at index 0: the background test adds its delay there.
        return nlohmann::json::array({
            {{"path", "/desktop/latest.json"}, {"body_file", manifest.filename().string()}},
            {{"path", "/Orvane.app.tar.gz"}, {"body_file", release.archive.filename().string()}},
        });
    }

    // Static, so that the static helpers and the captureless lambdas in the case table can reach
    // them; set from SetUpTestSuite until TearDownTestSuite.
    static inline Sandbox* s_dir = nullptr;
    static inline StandinServer* s_server = nullptr;
    static inline Release* s_newer = nullptr;
    static inline Release* s_older = nullptr;
};

TEST_F(StartupTask, InstallsOnlyASignedNewerVersion)
{
    enum class Expect { New, Unchanged };
    struct Case {
        const char* name;
        // Called only when its case runs: two cases write latest-0.1.6.json with different
        // signatures, and building both up front would leave just the last one.
        std::function<nlohmann::json()> routes;
        Expect expect;
        // Shows where the task stopped: a version that is not newer ends after the manifest, while
        // a bad signature is found only once the archive has been fetched.
        std::vector<std::string> requests;
    };
    // The installed version is 0.1.5, so 0.1.6 is newer and 0.1.4 older. The same-version case
    // offers the 0.1.6 archive under 0.1.5, so a wrong install would show in the snapshot.
    const std::vector<Case> cases = {
        {"newer, signed", [] { return announce("0.1.6", *s_newer, s_newer->signature); }, Expect::New,
         {"/desktop/latest.json", "/Orvane.app.tar.gz"}},
        {"no update (204)", [] { return nlohmann::json::array({{{"path", "/desktop/latest.json"}, {"status", 204}}}); },
         Expect::Unchanged, {"/desktop/latest.json"}},
        {"older", [] { return announce("0.1.4", *s_older, s_older->signature); }, Expect::Unchanged,
         {"/desktop/latest.json"}},
        {"same version", [] { return announce("0.1.5", *s_newer, s_newer->signature); }, Expect::Unchanged,
         {"/desktop/latest.json"}},
        // The older archive's signature does not fit the newer archive's bytes.
        {"newer, bad signature", [] { return announce("0.1.6", *s_newer, s_older->signature); }, Expect::Unchanged,
         {"/desktop/latest.json", "/Orvane.app.tar.gz"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh sandbox for each case, so that one install cannot change the next case's
        // starting point.
        Sandbox sb;
        make_bundle(sb.bundle(), "0.1.5");
        const Snapshot before = snapshot(sb.bundle());
        s_server->set_routes(c.routes());
        s_server->clear_requests();

        update::StartupTaskOverrides overrides;
        overrides.executable = sb.bundle() / "Contents" / "MacOS" / "Orvane";
        overrides.test_ca_file = (s_dir->root() / "ca.pem").string();
        update::run_startup_update_task(configuration(), {}, overrides);

        const Snapshot after = snapshot(sb.bundle());
        if (c.expect == Expect::New) {
            EXPECT_EQ(read_text(sb.bundle() / "Contents" / "Info.plist"), "<plist><string>0.1.6</string></plist>\n");
            EXPECT_NE(after, before);
        } else {
            EXPECT_EQ(after, before);
        }
        EXPECT_EQ(request_paths(*s_server), c.requests);
        EXPECT_TRUE(leftover_temporaries(sb.tmp()).empty());
        // A single entry means that no backup or second bundle was left beside the installed one.
        EXPECT_EQ(std::distance(fs::directory_iterator(sb.apps()), fs::directory_iterator()), 1);
    }
}

TEST_F(StartupTask, StartReturnsAtOnceAndTheWorkerInstallsInTheBackground)
{
    Sandbox sb;
    make_bundle(sb.bundle(), "0.1.5");
    // The server holds the manifest back, so the call must return before anything could be installed.
    auto routes = announce("0.1.6", *s_newer, s_newer->signature);
    routes[0]["delay_ms"] = 1000;
    s_server->set_routes(routes);
    s_server->clear_requests();

    update::StartupTaskOverrides overrides;
    overrides.executable = sb.bundle() / "Contents" / "MacOS" / "Orvane";
    overrides.test_ca_file = (s_dir->root() / "ca.pem").string();
    update::start_startup_update_task(configuration(), {}, overrides);
    // Still 0.1.5: a call that waited for the worker would already show 0.1.6 here.
    EXPECT_EQ(read_text(sb.bundle() / "Contents" / "Info.plist"), "<plist><string>0.1.5</string></plist>\n");

    // Both loops share this one deadline, so a stuck worker fails the expectations after about 60
    // seconds instead of hanging. An unreadable plist reads as an empty string and is simply
    // polled again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline &&
           read_text(sb.bundle() / "Contents" / "Info.plist") != "<plist><string>0.1.6</string></plist>\n")
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(read_text(sb.bundle() / "Contents" / "Info.plist"), "<plist><string>0.1.6</string></plist>\n");
    // The worker removes its temporary directories right after the exchange and `touch`.
    while (std::chrono::steady_clock::now() < deadline && !leftover_temporaries(sb.tmp()).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(leftover_temporaries(sb.tmp()).empty());
}

}  // namespace
}  // namespace orvane::test
