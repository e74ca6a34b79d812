// The startup update task against the stand-in server over HTTPS on loopback (throwaway CA), with updates
// published by the maker's release tool and signed by the real minisign with the build's test key: what
// it installs, over which folders it never does, and how promptly its worker stops.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "install_support.hpp"
#include "standin_process.hpp"
#include "update/check/updater_setup.hpp"
#include "update/identity/bundle_identity.hpp"
#include "update/install/privileged_command.hpp"
#include "update/task/startup_task.hpp"

namespace orvane::test {
namespace {

using update::shell_quote;

std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void shell_or_throw(const std::string& command)
{
    const int status = run_shell(command + " >/dev/null 2>&1");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("failed: " + command);
}

// The version the bundle's identity names, or what is wrong with it.
std::string installed_version(const fs::path& bundle)
{
    auto identity = update::read_bundle_identity(bundle);
    return identity ? identity->version.to_string() : "no identity: " + identity.error().message;
}

// Request paths in arrival order.
std::vector<std::string> request_paths(const StandinServer& server)
{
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

Release publish(const fs::path& dir, const std::string& version, const std::string& name,
                const std::string& identifier = k_build_bundle_identifier)
{
    const fs::path bundle = dir / name / "Orvane.app";
    make_bundle(bundle, version, identifier);
    Release r{dir / (name + ".tar.gz"), dir / (name + ".tar.gz.sig")};
    const std::string tool = shell_quote(ORVANE_RELEASE_TOOL);
    shell_or_throw(tool + " pack --bundle " + shell_quote(bundle.string()) + " --output " +
                   shell_quote(r.archive.string()));
    shell_or_throw(tool + " sign --archive " + shell_quote(r.archive.string()) + " --secret-key " +
                   shell_quote(ORVANE_SOURCE_DIR "/tests/fixtures/update_test_key.key") + " --version " + version +
                   " --output " + shell_quote(r.signature.string()));
    return r;
}

class StartupTask : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new Sandbox();
        const fs::path d = s_dir->root();
        auto certs = make_test_certificates(d, {"127.0.0.1"});
        if (!certs) throw std::runtime_error(certs.error().message);
        s_certs = new TestCertificates(*certs);
        auto server = StandinServer::start({.tls = *certs, .work_dir = d});
        if (!server) throw std::runtime_error(server.error().message);
        s_server = new StandinServer(std::move(*server));
        s_newer = new Release(publish(d, "0.1.6", "newer"));
        s_older = new Release(publish(d, "0.1.4", "older"));
        s_foreign = new Release(publish(d, "0.1.6", "foreign", "example.other.app"));
    }
    static void TearDownTestSuite()
    {
        delete s_foreign;
        delete s_older;
        delete s_newer;
        delete s_server;
        delete s_certs;
        delete s_dir;
    }

    // The build's configuration with the endpoint on the stand-in server.
    static config::Configuration configuration(const StandinServer& server = *s_server)
    {
        config::BuildValues values = config::compiled_build_values();
        values.update_endpoint =
            server_url(server, "/desktop/latest.json?target={{target}}&arch={{arch}}&current={{current_version}}");
        auto c = config::Configuration::create(values);
        if (!c) throw std::runtime_error(c.error().message);
        return *c;
    }

    // Its update endpoints, parsed as the updater facility parses them at startup.
    static std::vector<url::Url> endpoints(const StandinServer& server = *s_server)
    {
        auto parsed = update::parse_update_endpoints(configuration(server).updater());
        if (!parsed) throw std::runtime_error(parsed.error().message);
        return *parsed;
    }

    // Routes that announce `version` with the archive of `release` and the signature `signature`, for `server`.
    static nlohmann::json announce(const std::string& version, const Release& release, const fs::path& signature,
                                   const StandinServer& server = *s_server)
    {
        const std::string platform = std::string(update::build_os_name()) + "-" + std::string(update::build_arch());
        const fs::path manifest = s_dir->root() / ("latest-" + version + ".json");
        shell_or_throw(shell_quote(ORVANE_RELEASE_TOOL) + " manifest --version " + version + " --url " +
                       shell_quote(server_url(server, "/Orvane.app.tar.gz")) + " --signature " +
                       shell_quote(signature.string()) + " --platform " + platform + "-app --output " +
                       shell_quote(manifest.string()));
        // Absolute, so that a server of another work folder serves them too.
        return nlohmann::json::array({
            {{"path", "/desktop/latest.json"}, {"body_file", manifest.string()}},
            {{"path", "/Orvane.app.tar.gz"}, {"body_file", release.archive.string()}},
        });
    }

    static inline Sandbox* s_dir = nullptr;
    static inline TestCertificates* s_certs = nullptr;
    static inline StandinServer* s_server = nullptr;
    static inline Release* s_newer = nullptr;
    static inline Release* s_older = nullptr;
    static inline Release* s_foreign = nullptr;

    static update::StartupTaskOverrides overrides_for(const fs::path& executable)
    {
        update::StartupTaskOverrides overrides;
        overrides.executable = executable;
        overrides.test_ca_file = (s_dir->root() / "ca.pem").string();
        return overrides;
    }
};

TEST_F(StartupTask, InstallsOnlyASignedNewerVersion)
{
    enum class Expect { New, Unchanged };
    struct Case {
        const char* name;
        std::function<nlohmann::json()> routes;
        Expect expect;
        std::vector<std::string> requests;
    };
    const std::vector<Case> cases = {
        {"newer, signed",
         [] { return announce("0.1.6", *s_newer, s_newer->signature); },
         Expect::New,
         {"/desktop/latest.json", "/Orvane.app.tar.gz"}},
        {"no update (204)",
         [] { return nlohmann::json::array({{{"path", "/desktop/latest.json"}, {"status", 204}}}); },
         Expect::Unchanged,
         {"/desktop/latest.json"}},
        {"older",
         [] { return announce("0.1.4", *s_older, s_older->signature); },
         Expect::Unchanged,
         {"/desktop/latest.json"}},
        {"same version",
         [] { return announce("0.1.5", *s_newer, s_newer->signature); },
         Expect::Unchanged,
         {"/desktop/latest.json"}},
        // The older archive's signature does not fit the newer archive's bytes.
        {"newer, bad signature",
         [] { return announce("0.1.6", *s_newer, s_older->signature); },
         Expect::Unchanged,
         {"/desktop/latest.json", "/Orvane.app.tar.gz"}},
        // Signed and newer, but its top folder is another application's bundle: refused before the swap.
        {"newer, another application's bundle",
         [] { return announce("0.1.6", *s_foreign, s_foreign->signature); },
         Expect::Unchanged,
         {"/desktop/latest.json", "/Orvane.app.tar.gz"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        make_bundle(sb.bundle(), "0.1.5");
        const Snapshot before = snapshot(sb.bundle());
        s_server->set_routes(c.routes());
        s_server->clear_requests();

        update::run_startup_update_task(configuration(), endpoints(), {},
                                        overrides_for(sb.bundle() / "Contents" / "MacOS" / "Orvane"));

        const Snapshot after = snapshot(sb.bundle());
        if (c.expect == Expect::New) {
            EXPECT_EQ(installed_version(sb.bundle()), "0.1.6");
            EXPECT_NE(after, before);
        } else {
            EXPECT_EQ(after, before);
        }
        EXPECT_EQ(request_paths(*s_server), c.requests);
        EXPECT_TRUE(leftover_temporaries(sb.tmp()).empty());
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

    update::UpdateWorker worker;
    ASSERT_TRUE(update::start_startup_update_task(worker, configuration(), endpoints(), {},
                                                  overrides_for(sb.bundle() / "Contents" / "MacOS" / "Orvane")));
    EXPECT_EQ(installed_version(sb.bundle()), "0.1.5");

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && installed_version(sb.bundle()) != "0.1.6")
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(installed_version(sb.bundle()), "0.1.6");
    // The worker removes its temporary directories right after the exchange and `touch`, and then ends.
    EXPECT_EQ(worker.stop_within(std::chrono::seconds(30)), update::WorkerStop::Joined);
    EXPECT_TRUE(leftover_temporaries(sb.tmp()).empty());
}

// The folder holding the executable is replaced only when it is recognisably this application's bundle;
// otherwise the task sends no request at all, so nothing can be downloaded, let alone installed.
TEST_F(StartupTask, TouchesNoFolderThatIsNotThisApplicationsBundle)
{
    struct Case {
        const char* name;
        // Lays out the folder under `root` and returns the executable's path.
        std::function<fs::path(const fs::path& root)> arrange;
    };
    auto write = [](const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    };
    const std::vector<Case> cases = {
        {"a bin folder with other programs",
         [&](const fs::path& root) {
             write(root / "bin" / "orvane", "#!/bin/sh\n");
             write(root / "bin" / "other-tool", "#!/bin/sh\necho mine\n");
             write(root / "bin" / "notes.txt", "not the application's\n");
             return root / "bin" / "orvane";
         }},
        {"a build folder (no identity file)",
         [&](const fs::path& root) {
             write(root / "build" / "orvane", "#!/bin/sh\n");
             write(root / "build" / "CMakeCache.txt", "cache\n");
             return root / "build" / "orvane";
         }},
        {"a folder whose identity names another application",
         [&](const fs::path& root) {
             write(root / "other" / "orvane", "#!/bin/sh\n");
             write(root / "other" / "bundle-identity", "identifier=example.other.app\nversion=0.1.5\n");
             return root / "other" / "orvane";
         }},
        {"an identity file that is a link to ours",
         [&](const fs::path& root) {
             write(root / "real" / "bundle-identity", "identifier=" + k_build_bundle_identifier + "\nversion=0.1.5\n");
             write(root / "linked" / "orvane", "#!/bin/sh\n");
             fs::create_symlink(root / "real" / "bundle-identity", root / "linked" / "bundle-identity");
             return root / "linked" / "orvane";
         }},
        {"an .app of another application",
         [&](const fs::path& root) {
             make_bundle(root / "Other.app", "0.1.5", "example.other.app");
             return root / "Other.app" / "Contents" / "MacOS" / "Orvane";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        const fs::path executable = c.arrange(sb.apps());
        const Snapshot before = snapshot(sb.apps());
        s_server->set_routes(announce("0.1.6", *s_newer, s_newer->signature));
        s_server->clear_requests();

        update::run_startup_update_task(configuration(), endpoints(), {}, overrides_for(executable));

        EXPECT_EQ(snapshot(sb.apps()), before);
        EXPECT_EQ(request_paths(*s_server), std::vector<std::string>{});
        EXPECT_TRUE(leftover_temporaries(sb.tmp()).empty());
    }
}

// A Linux bundle folder (launcher beside the identity file) is updated by an archive of the same layout.
TEST_F(StartupTask, UpdatesAFolderBundleThatCarriesTheIdentityFile)
{
    Sandbox sb;
    auto make_folder_bundle = [](const fs::path& folder, const std::string& version) {
        fs::create_directories(folder);
        std::ofstream(folder / "orvane", std::ios::binary) << "#!/bin/sh\necho " << version << "\n";
        fs::permissions(folder / "orvane", fs::perms(0755));
        auto parsed = SemVer::parse(version);
        ASSERT_TRUE(parsed);
        ASSERT_TRUE(update::write_bundle_identity(folder, {k_build_bundle_identifier, *parsed}));
    };
    const fs::path bundle = sb.apps() / "orvane";
    make_folder_bundle(bundle, "0.1.5");
    const fs::path published = sb.root() / "published" / "orvane";
    make_folder_bundle(published, "0.1.6");
    const fs::path archive = sb.root() / "orvane.tar.gz";
    shell_or_throw(shell_quote(ORVANE_RELEASE_TOOL) + " pack --bundle " + shell_quote(published.string()) +
                   " --output " + shell_quote(archive.string()));
    shell_or_throw(shell_quote(ORVANE_RELEASE_TOOL) + " sign --archive " + shell_quote(archive.string()) +
                   " --secret-key " + shell_quote(ORVANE_SOURCE_DIR "/tests/fixtures/update_test_key.key") +
                   " --version 0.1.6");
    fs::copy_file(archive, s_dir->root() / "folder-bundle.tar.gz", fs::copy_options::overwrite_existing);
    auto routes =
        announce("0.1.6", Release{archive, fs::path(archive.string() + ".sig")}, fs::path(archive.string() + ".sig"));
    routes[1]["body_file"] = "folder-bundle.tar.gz";
    s_server->set_routes(routes);
    s_server->clear_requests();

    update::run_startup_update_task(configuration(), endpoints(), {}, overrides_for(bundle / "orvane"));

    EXPECT_EQ(installed_version(bundle), "0.1.6");
    EXPECT_EQ(read_text(bundle / "orvane"), "#!/bin/sh\necho 0.1.6\n");
    EXPECT_EQ(request_paths(*s_server), (std::vector<std::string>{"/desktop/latest.json", "/Orvane.app.tar.gz"}));
    EXPECT_TRUE(leftover_temporaries(sb.tmp()).empty());
}

// Quitting asks the worker to stop: a download that waits on a silent server, or a manifest request that
// does, ends within the abort's own bound instead of holding the quitting application. Each case has a
// server of its own, stopped when the worker did not stop in time: that ends the stalled request, so a stop
// that goes unnoticed fails the case within the bound instead of after the stall.
TEST_F(StartupTask, StopEndsAStalledRequestPromptly)
{
    struct Case {
        const char* name;
        std::function<nlohmann::json(const StandinServer&)> routes;
        const char* stalled_path;
    };
    const std::vector<Case> cases = {
        {"manifest never answered",
         [](const StandinServer& server) {
             auto routes = announce("0.1.6", *s_newer, s_newer->signature, server);
             routes[0]["delay_ms"] = 120000;
             return routes;
         },
         "/desktop/latest.json"},
        {"archive stalls after its first bytes",
         [](const StandinServer& server) {
             auto routes = announce("0.1.6", *s_newer, s_newer->signature, server);
             routes[1]["chunk_size"] = 512;
             routes[1]["chunk_delay_ms"] = 120000;
             return routes;
         },
         "/Orvane.app.tar.gz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        make_bundle(sb.bundle(), "0.1.5");
        const Snapshot before = snapshot(sb.bundle());
        fs::create_directories(sb.root() / "server");
        auto started = StandinServer::start({.tls = *s_certs, .work_dir = sb.root() / "server"});
        ASSERT_TRUE(started) << started.error().message;
        std::optional<StandinServer> server(std::move(*started));
        server->set_routes(c.routes(*server));

        update::UpdateWorker worker;
        ASSERT_TRUE(update::start_startup_update_task(worker, configuration(*server), endpoints(*server), {},
                                                      overrides_for(sb.bundle() / "Contents" / "MacOS" / "Orvane")));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto reached = [&] {
            auto paths = request_paths(*server);
            return std::ranges::find(paths, std::string(c.stalled_path)) != paths.end();
        };
        while (std::chrono::steady_clock::now() < deadline && !reached())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(reached());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well inside the stalled transfer

        // A generous bound, not a timing: a stop that the request notices returns at once, one that it does
        // not waits for the stall (two minutes) and fails here after ten seconds.
        const auto stopped = worker.stop_within(std::chrono::seconds(10));
        EXPECT_EQ(stopped, update::WorkerStop::Joined);
        if (stopped != update::WorkerStop::Joined) {
            server.reset();  // the worker's request ends with the connection
            EXPECT_EQ(worker.stop_within(std::chrono::seconds(60)), update::WorkerStop::Joined);
        }
        EXPECT_EQ(snapshot(sb.bundle()), before);
        EXPECT_TRUE(leftover_temporaries(sb.tmp()).empty());
    }
}

}  // namespace
}  // namespace orvane::test
