// `orvane-release publish` and the multi-platform manifest, through the built executable with the real
// minisign; what it writes is judged by the application's own code: the update check over HTTPS from the
// stand-in server for each machine, the signature verifier on each platform's archive.

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "base/unique_fd.hpp"
#include "config/configuration.hpp"
#include "minisign_tool.hpp"
#include "standin_fixture.hpp"
#include "update/check/check.hpp"
#include "update/check/manifest.hpp"
#include "update/download/verify.hpp"
#include "update/identity/bundle_identity.hpp"

namespace orvane::release {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::run_command;

// The tests start this executable as a separate process and judge it by its exit status, its
// printed text and the files it leaves. That is why the refusals below are matched as parts of the
// output and not as error values.
const std::string k_tool = ORVANE_BINARY_DIR "/orvane-release";
const std::string k_base_url = "https://downloads.orvane.example/desktop";

// Every entry under `root`, hidden ones included: relative path -> content (or "<dir>").
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    // The map makes two states of a folder comparable with a single ==, covering names and bytes
    // but not permissions or times.
    std::map<std::string, std::string> out;
    // A root that does not exist gives the same empty map as an empty folder, so a before/after
    // comparison also works when the output folder has not been created yet.
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        auto rel = e.path().lexically_relative(root).string();
        // Keys are relative to the root, so snapshots of one folder taken at different moments
        // line up. The "<dir>" mark makes a leftover empty folder show up as a difference too.
        out[rel] = e.is_directory() ? "<dir>" : test::read_file(e.path());
    }
    return out;
}

// Starts argv in a process group of its own, stdin from `stdin_file`, output into `log`.
pid_t start_in_background(const std::vector<std::string>& argv, const fs::path& stdin_file, const fs::path& log)
{
    // The file actions run in the child in the order they are added. Descriptor 1 has to be opened
    // on the log before it is duplicated onto 2, otherwise error output would go wherever the
    // test's own output goes.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdin_file.c_str(), O_RDONLY, 0);
    // O_TRUNC empties the log on each start, so a text found in it belongs to this run even when
    // the same path was used before.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The group id set below takes effect only with this flag.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid. The caller can then signal the
    // tool and the children that stay in its group with kill(-pid, ...), without hitting the test
    // process.
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> args;
    // The pointers borrow the strings of `argv`, which outlives the spawn call. The argument list
    // has to end with a null pointer.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path to the executable. It returns an
    // error number and does not set errno; a failure is turned into -1 below. On success the
    // caller owns the child and has to reap it with waitpid.
    int rc = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return rc == 0 ? pid : -1;
}

// The pid of a child of `parent` whose command name is `name`, or -1.
pid_t child_named(pid_t parent, const std::string& name)
{
    // This scan sees one moment only, so a caller waiting for a process to appear has to call it
    // repeatedly.
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::ifstream stat(e.path() / "stat");
        std::string line;
        // Entries of /proc that are not processes have no such file, and a process may end during
        // the scan. Both are passed over.
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...
        auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        // The command name may itself hold spaces or parentheses, so fields are counted from the
        // last ')'. For "812 (minisign) S 800", open is 4 and close is 13; the rest starts at 15
        // with "S 800", and the name is the 8 characters from 5.
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        // The stoi call reads the text before the '(' and stops at the space, so "812 " gives 812.
        if (ppid == parent && line.substr(open + 1, close - open - 1) == name) return std::stoi(line.substr(0, open));
    }
    return -1;
}

std::string info_plist(const std::string& identifier, const std::string& version)
{
    // Both values are pasted in without XML escaping, so they must not contain characters such as
    // '<' or '&'.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleExecutable</key>
  <string>Orvane</string>
  <key>CFBundleIdentifier</key>
  <string>)" +
           identifier + R"(</string>
  <key>CFBundleShortVersionString</key>
  <string>)" +
           version + R"(</string>
</dict>
</plist>
)";
}

// What a run of a command did to make its files last, as strace saw it, in order: each fsync or fdatasync
// (of the path its descriptor names) and each rename or link (from one path to another).
struct DiskStep {
    enum class Kind { Sync, Rename, Link } kind;
    std::string path;  // synced, or the new name
    std::string from;  // the old name of a rename or link
};

std::vector<DiskStep> traced_disk_steps(const std::vector<std::string>& argv, const fs::path& trace)
{
    std::vector<std::string> traced = {"strace", "-f", "-qq", "-y", "-o", trace.string(),
                                       // LeakSanitizer cannot work under ptrace and would fail the run.
                                       "-E", "ASAN_OPTIONS=detect_leaks=0", "-e", "signal=none", "-e",
                                       "trace=fsync,fdatasync,rename,renameat,renameat2,link,linkat"};
    traced.insert(traced.end(), argv.begin(), argv.end());
    auto run = run_command(traced);
    EXPECT_EQ(run.exit_status, 0) << run.output;
    const std::regex sync(R"(^\d+ +f(?:data)?sync\(\d+<([^>]*)>\) += 0$)");
    const std::regex move(
        R"re(^\d+ +(rename|link)(?:at2?)?\((?:AT_FDCWD, )?"([^"]*)", (?:AT_FDCWD, )?"([^"]*)"(?:, [^)]*)?\) += 0$)re");
    std::vector<DiskStep> steps;
    std::istringstream lines(test::read_file(trace));
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, sync)) {
            steps.push_back({DiskStep::Kind::Sync, m[1], ""});
        } else if (std::regex_match(line, m, move)) {
            steps.push_back({m[1] == "link" ? DiskStep::Kind::Link : DiskStep::Kind::Rename, m[3], m[2]});
        } else {
            // A successful call in a form this reading does not know would go unchecked.
            EXPECT_TRUE(line.find("= -1") != std::string::npos) << "unrecognised: " << line;
        }
    }
    return steps;
}

// The problems with how the files that appeared in `folder` were made to last: each must have been synced
// before it got its name there (under the name it was written with, followed through its renames and
// links), and the folder synced after. latest.json must name only files that last: the folder is synced
// after every other file's placement and before latest.json's. Also returns the names placed, in order.
std::vector<std::string> durability_problems(const std::vector<DiskStep>& steps, const fs::path& folder,
                                             std::vector<std::string>& placed)
{
    std::vector<std::string> problems;
    std::set<std::string> synced;  // paths whose contents are on the disk
    std::vector<std::pair<std::string, std::size_t>> placements;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& step = steps[i];
        if (step.kind == DiskStep::Kind::Sync) {
            synced.insert(step.path);
            continue;
        }
        const bool contents_synced = synced.contains(step.from);
        if (step.kind == DiskStep::Kind::Rename) synced.erase(step.from);
        if (contents_synced)
            synced.insert(step.path);
        else
            synced.erase(step.path);
        if (fs::path(step.path).parent_path() != folder) continue;
        const std::string name = fs::path(step.path).filename().string();
        placed.push_back(name);
        placements.emplace_back(name, i);
        if (!contents_synced) problems.push_back(name + " got its name before its contents were synced");
    }
    auto folder_synced_after = [&](std::size_t at) {
        for (std::size_t j = at + 1; j < steps.size(); ++j)
            if (steps[j].kind == DiskStep::Kind::Sync && steps[j].path == folder.string()) return j;
        return steps.size();
    };
    for (const auto& [name, at] : placements) {
        if (folder_synced_after(at) == steps.size()) problems.push_back("the folder was not synced after " + name);
    }
    for (const auto& [manifest, manifest_at] : placements) {
        if (manifest != "latest.json") continue;
        for (const auto& [name, at] : placements)
            if (at < manifest_at && folder_synced_after(at) > manifest_at)
                problems.push_back("latest.json got its name before the folder was synced after " + name);
    }
    return problems;
}

class PublishTest : public test::StandinSuite {
protected:
    void SetUp() override
    {
        // The base class has to be set up first: check_as() uses the server and certificates it
        // provides.
        test::StandinSuite::SetUp();
        key = test::make_key_pair(dir.path(), "maker");
        // The identifier is the one compiled into the application, because the tool compares a
        // bundle's identity with it. A bundle carrying another identifier is refused, as the test
        // of refusals shows.
        identifier = config::compiled_build_values().bundle_identifier;
        linux_bundle = make_linux_bundle("linux/Orvane", identifier, "0.1.6");
        mac_bundle = dir.path() / "mac" / "Orvane.app";
        fs::create_directories(mac_bundle / "Contents/MacOS");
        test::write_file(mac_bundle / "Contents/MacOS/Orvane", "mach-o stand-in\n");
        // For the .app bundle the identity is read from this property list; the Linux folder
        // carries a separate identity file instead.
        test::write_file(mac_bundle / "Contents/Info.plist", info_plist(identifier, "0.1.6"));
        // Only the path is set here. The folder is left uncreated, so a first publish also shows
        // that the tool makes its output folder.
        out = dir.path() / "site";
    }

    fs::path make_linux_bundle(const std::string& rel, const std::string& id, const std::string& version)
    {
        // `rel` ends in the bundle's own folder name. Different parents, such as older/Orvane and
        // foreign/Orvane, give several bundles of the same name side by side.
        fs::path bundle = dir.path() / rel;
        fs::create_directories(bundle);
        test::write_file(bundle / "orvane", "#!/bin/sh\necho orvane " + version + "\n");
        ::chmod((bundle / "orvane").c_str(), 0755);
        // `version` must parse, since the value is dereferenced two lines down. The checks are
        // EXPECT and not ASSERT because gtest's ASSERT macros can only be used in functions
        // returning void.
        auto v = SemVer::parse(version);
        EXPECT_TRUE(v.has_value());
        EXPECT_TRUE(update::write_bundle_identity(bundle, {id, *v}));
        return bundle;
    }

    // The publish command line for `bundle` as `platform`, with `extra` options after it.
    std::vector<std::string> publish(const fs::path& bundle, const std::string& platform,
                                     std::vector<std::string> extra = {}) const
    {
        // `key` and `out` are read at the time of the call, so a test that points `out` at another
        // folder gets it in the next command line. The version is fixed at 0.1.6, the one both
        // fixture bundles carry.
        std::vector<std::string> argv = {k_tool,         "publish",
                                         "--bundle",     bundle.string(),
                                         "--version",    "0.1.6",
                                         "--platform",   platform,
                                         "--base-url",   k_base_url,
                                         "--secret-key", key.secret_file.string(),
                                         "--pubkey",     key.public_text_b64,
                                         "--output",     out.string(),
                                         "--pub-date",   "2026-05-01T10:00:00Z"};
        // Extra options come after the defaults. The refusal cases repeat an option such as
        // --base-url or --output to override it, and they rely on the tool using the later value.
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }

    // The update check of an installed 0.1.5 on `os`/`arch`, against latest.json served by the stand-in server.
    Result<std::optional<update::UpdateOffer>> check_as(const std::string& os, const std::string& arch)
    {
        s_server->set_routes(json::array({{{"path", "/desktop/latest.json"},
                                           {"body", test::read_file(out / "latest.json")},
                                           {"headers", {{"Content-Type", "application/json"}}}}}));
        config::UpdaterSettings settings;
        settings.endpoints = {s_server->origin() + "/desktop/latest.json?target={{target}}&arch={{arch}}"};
        settings.pubkey = key.public_text_b64;
        auto setup = update::prepare_updater_setup(*update::parse_update_endpoints(settings), settings,
                                                   *SemVer::parse("0.1.5"), "/opt/Orvane/orvane");
        EXPECT_TRUE(setup) << setup.error().message;
        setup->os_name = os;
        setup->arch = arch;
        setup->transport.test_ca_file = s_certs.ca.string();
        return update::check_for_update(*setup);
    }

    // The bundles, keys and output folders of a test lie under this directory, so tests do not see
    // each other's files.
    test::TempDir dir;
    test::KeyPair key;
    std::string identifier;
    fs::path linux_bundle;
    fs::path mac_bundle;
    // The folder handed to --output, and the one check_as() serves latest.json from. One test
    // points it at a mounted file system.
    fs::path out;
};

TEST_F(PublishTest, TwoPlatformsShareOneFeedAndEachMachineGetsItsOwnVerifiedDownload)
{
    auto first = run_command(publish(linux_bundle, "linux-x86_64", {"--notes", "Faster start"}));
    ASSERT_EQ(first.exit_status, 0) << first.output;
    // The feed already announces 0.1.6 for Linux, so the second platform has to be merged in.
    // Without --merge the tool refuses, as another test shows.
    auto second = run_command(publish(mac_bundle, "darwin-aarch64", {"--merge", (out / "latest.json").string()}));
    ASSERT_EQ(second.exit_status, 0) << second.output;
    EXPECT_NE(second.output.find("kept: linux-x86_64"), std::string::npos) << second.output;

    // Exactly the five files of the release, nothing of the preparation left behind.
    std::set<std::string> names;
    // A plain directory listing includes hidden names, so a forgotten staging folder or temporary
    // file would make the sets differ.
    for (const auto& e : fs::directory_iterator(out)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"Orvane-0.1.6-linux-x86_64.tar.gz", "Orvane-0.1.6-linux-x86_64.tar.gz.sig",
                                            "Orvane-0.1.6-darwin-aarch64.tar.gz",
                                            "Orvane-0.1.6-darwin-aarch64.tar.gz.sig", "latest.json"}));

    auto manifest = json::parse(test::read_file(out / "latest.json"));
    EXPECT_EQ(manifest["version"], "0.1.6");
    EXPECT_EQ(manifest["notes"], "Faster start");  // kept by the merge, which gave none
    EXPECT_EQ(manifest["pub_date"], "2026-05-01T10:00:00Z");

    struct Machine {
        std::string os, arch, archive;
        std::string top;  // the archive's single top-level folder
    };
    // The top-level folder follows the bundle's own folder name, so it differs between the
    // platforms although the archive names follow one pattern.
    const Machine machines[] = {{"linux", "x86_64", "Orvane-0.1.6-linux-x86_64.tar.gz", "Orvane"},
                                {"darwin", "aarch64", "Orvane-0.1.6-darwin-aarch64.tar.gz", "Orvane.app"}};
    // The set collapses equal texts: if both machines were handed the same signature, its size
    // would be 1 and not 2.
    std::set<std::string> signatures;
    for (const auto& m : machines) {
        SCOPED_TRACE(m.os + "-" + m.arch);
        // The same latest.json is served for both machines, so a different download address can
        // only come from the platform entry that the check picked.
        auto offer = check_as(m.os, m.arch);
        ASSERT_TRUE(offer) << offer.error().message;
        ASSERT_TRUE(offer->has_value());
        const auto& o = **offer;
        EXPECT_EQ(o.version, "0.1.6");
        EXPECT_EQ(o.download_url, k_base_url + "/" + m.archive);
        EXPECT_EQ(o.notes, "Faster start");
        signatures.insert(o.signature);

        // The signature the machine is given verifies the archive it is told to download, for 0.1.6 only.
        std::string bytes = test::read_file(out / m.archive);
        auto archive = std::as_bytes(std::span(bytes.data(), bytes.size()));
        // The version to verify against is taken from the offer, so the announced version and the
        // signed one have to agree.
        auto verified = update::verify_update_signature(archive, o.signature, key.public_text_b64, o.version, true);
        EXPECT_TRUE(verified) << verified.error().message;
        // Bytes, signature and key are unchanged here; only the expected version differs. The
        // failure shows that the version is bound by the signature.
        auto other_version = update::verify_update_signature(archive, o.signature, key.public_text_b64, "0.1.7", true);
        EXPECT_FALSE(other_version);
        // The .sig file beside the archive is the manifest's signature text plus a line end, so it
        // can be passed to the manifest command as it is.
        EXPECT_EQ(test::read_file(out / (m.archive + ".sig")), o.signature + "\n");

        auto listing = run_command({"tar", "-tzf", (out / m.archive).string()});
        ASSERT_EQ(listing.exit_status, 0) << listing.output;
        for (const auto& line : test::file_lines(listing.output))
            EXPECT_TRUE(line == m.top + "/" || line.starts_with(m.top + "/")) << line;
    }
    EXPECT_EQ(signatures.size(), 2u);  // each platform carries its own

    // A machine the feed does not serve gets the application's own refusal.
    auto windows = check_as("windows", "x86_64");
    ASSERT_FALSE(windows);
    EXPECT_EQ(windows.error().message,
              "None of the fallback platforms `[\"windows-x86_64-app\", \"windows-x86_64\"]` "
              "were found in the response `platforms` object");

    auto help = run_command({k_tool, "publish", "--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_TRUE(help.output.starts_with("Usage: orvane-release publish")) << help.output;
    for (const char* option : {"--bundle", "--version", "--platform", "--base-url", "--secret-key", "--output",
                               "--password-file", "--password-stdin", "--merge"})
        EXPECT_NE(help.output.find(option), std::string::npos) << option;
}

// A power cut on the maker's machine must not leave an empty or missing file under a published name: every
// installed application's update would fail until the release is published again. The real tool's calls,
// as strace records them, for the whole release and for each step of it.
TEST_F(PublishTest, EveryPublishedFileIsOnTheDiskBeforeItsNameAndItsNameBeforeTheNextStep)
{
    const fs::path folder = fs::canonical(dir.path()) / "steps";
    fs::create_directories(folder);
    const std::string archive = (folder / "Orvane.tar.gz").string();
    struct Case {
        const char* label;
        std::vector<std::string> argv;
        fs::path folder;
        std::vector<std::string> placed;
    };
    const std::vector<Case> cases = {
        {"publish",
         publish(linux_bundle, "linux-x86_64", {"--output", (fs::canonical(dir.path()) / "site").string()}),
         fs::canonical(dir.path()) / "site",
         {"Orvane-0.1.6-linux-x86_64.tar.gz", "Orvane-0.1.6-linux-x86_64.tar.gz.sig", "latest.json"}},
        {"pack", {k_tool, "pack", "--bundle", linux_bundle.string(), "--output", archive}, folder, {"Orvane.tar.gz"}},
        {"sign",
         {k_tool, "sign", "--archive", archive, "--secret-key", key.secret_file.string(), "--version", "0.1.6"},
         folder,
         {"Orvane.tar.gz.sig"}},
        {"manifest",
         {k_tool, "manifest", "--version", "0.1.6", "--url", k_base_url + "/Orvane.tar.gz", "--signature",
          archive + ".sig", "--platform", "linux-x86_64", "--output", (folder / "latest.json").string()},
         folder,
         {"latest.json"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto steps = traced_disk_steps(c.argv, dir.path() / "trace.txt");
        std::vector<std::string> placed;
        EXPECT_EQ(durability_problems(steps, c.folder, placed), std::vector<std::string>{});
        EXPECT_EQ(placed, c.placed);
    }
}

TEST_F(PublishTest, MergeReplacesThePlatformUnderBothFormsOfItsKeyAndKeepsTheRest)
{
    // An earlier latest.json of 0.1.6 that a hand-written step gave an "-app" entry for Linux; the
    // application prefers that form, so publishing the bare key must not leave it pointing at the old file.
    const fs::path old_sig = dir.path() / "old.sig";
    test::write_file(dir.path() / "old.tar.gz", "old bytes");
    // The signed text names version 0.1.6 and the result is Base64 of the whole signature file,
    // the form the manifest command takes for --signature.
    test::write_file(old_sig, update::encode_base64(test::sign_file(key, dir.path() / "old.tar.gz", "version:0.1.6")));
    fs::create_directories(out);
    // Two --platform options in one call store the same address and signature under both keys. One
    // of them is then replaced by the merge, while the other has to survive it.
    auto hand = run_command({k_tool, "manifest", "--version", "0.1.6", "--url", "https://old.example/old.tar.gz",
                             "--signature", old_sig.string(), "--platform", "linux-x86_64-app", "--platform",
                             "freebsd-x86_64", "--output", (out / "latest.json").string()});
    ASSERT_EQ(hand.exit_status, 0) << hand.output;

    auto r = run_command(publish(linux_bundle, "linux-x86_64", {"--merge", (out / "latest.json").string()}));
    ASSERT_EQ(r.exit_status, 0) << r.output;
    auto manifest = json::parse(test::read_file(out / "latest.json"));
    const std::string url = k_base_url + "/Orvane-0.1.6-linux-x86_64.tar.gz";
    // The bare key is new, the "-app" key is rewritten although it was not named on the command
    // line, and the unrelated platform keeps its old address.
    EXPECT_EQ(manifest["platforms"]["linux-x86_64"]["url"], url);
    EXPECT_EQ(manifest["platforms"]["linux-x86_64-app"]["url"], url);
    EXPECT_EQ(manifest["platforms"]["freebsd-x86_64"]["url"], "https://old.example/old.tar.gz");
    // The application looks up "linux-x86_64-app" first, so an entry left at the old address would
    // be the one offered here.
    auto offer = check_as("linux", "x86_64");
    ASSERT_TRUE(offer && offer->has_value());
    EXPECT_EQ((*offer)->download_url, url);
}

TEST_F(PublishTest, ManifestCommandBuildsTheFeedOnePlatformAtATime)
{
    // The step-by-step path: each platform's own archive and signature text, merged into one latest.json.
    fs::create_directories(out);
    struct Platform {
        std::string key, os, arch, url;
        fs::path archive, sig;
    };
    // One key is bare and the other has the "-app" suffix, so both forms of the lookup are
    // exercised when each machine asks.
    std::vector<Platform> platforms = {
        {"linux-x86_64", "linux", "x86_64", "https://dl.example/l.tar.gz", dir.path() / "l.tar.gz",
         dir.path() / "l.sig"},
        {"darwin-aarch64-app", "darwin", "aarch64", "https://dl.example/d.tar.gz", dir.path() / "d.tar.gz",
         dir.path() / "d.sig"},
    };
    for (const auto& p : platforms) {
        test::write_file(p.archive, "archive for " + p.key);
        // The archive must be written before it is signed, since signing reads its bytes. The
        // trailing line end is part of the file but not of the text stored in the manifest, as the
        // comparison below shows.
        test::write_file(p.sig, update::encode_base64(test::sign_file(key, p.archive, "version:0.1.6")) + "\n");
        std::vector<std::string> argv = {k_tool,       "manifest", "--version",   "0.1.6",
                                         "--url",      p.url,      "--signature", p.sig.string(),
                                         "--platform", p.key,      "--output",    (out / "latest.json").string()};
        // The first pass finds no latest.json and writes a fresh one. The second merges into it,
        // otherwise the first platform's entry would be gone when it is checked below.
        if (fs::exists(out / "latest.json")) argv.insert(argv.end(), {"--merge", (out / "latest.json").string()});
        auto r = run_command(argv);
        ASSERT_EQ(r.exit_status, 0) << r.output;
    }
    // The checks run only after both merges, so the first entry is shown to have survived the
    // second call.
    for (const auto& p : platforms) {
        SCOPED_TRACE(p.key);
        auto offer = check_as(p.os, p.arch);
        ASSERT_TRUE(offer) << offer.error().message;
        ASSERT_TRUE(offer->has_value());
        EXPECT_EQ((*offer)->download_url, p.url);
        EXPECT_EQ((*offer)->signature + "\n", test::read_file(p.sig));
        std::string bytes = test::read_file(p.archive);
        EXPECT_TRUE(update::verify_update_signature(std::as_bytes(std::span(bytes.data(), bytes.size())),
                                                    (*offer)->signature, key.public_text_b64, "0.1.6", true));
    }
}

TEST_F(PublishTest, EveryRefusalIsExplainedAndLeavesTheOutputFolderAsItWas)
{
    auto other_key = test::make_key_pair(dir.path(), "other");
    auto older = make_linux_bundle("older/Orvane", identifier, "0.1.5");
    auto foreign = make_linux_bundle("foreign/Orvane", "example.someone.else", "0.1.6");
    fs::path bare = dir.path() / "bare" / "Orvane";  // a folder with the executable and no identity file
    fs::create_directories(bare);
    test::write_file(bare / "orvane", "#!/bin/sh\n");

    // What the output folder holds before each attempt: an earlier release of 0.1.6 for Linux.
    auto seed = run_command(publish(linux_bundle, "linux-x86_64"));
    ASSERT_EQ(seed.exit_status, 0) << seed.output;
    const fs::path latest = out / "latest.json";
    const fs::path other_version = dir.path() / "latest-0.1.5.json";
    {
        // A copy of the valid feed with only the version changed, so the merge can fail for
        // nothing but the version.
        auto m = json::parse(test::read_file(latest));
        m["version"] = "0.1.5";
        test::write_file(other_version, m.dump());
    }
    const fs::path duplicate = dir.path() / "duplicate.json";
    // Written as raw text because a json object cannot hold the same member twice.
    test::write_file(duplicate, R"({"version": "0.1.6", "version": "0.1.6", "platforms": {}})");
    const fs::path top_level = dir.path() / "top-level.json";
    // The form of feed with one download for every machine: address and signature stand at the top
    // and there is no platforms object to merge into.
    test::write_file(top_level,
                     json({{"version", "0.1.6"}, {"url", "https://x.example/a"}, {"signature", "c2ln"}}).dump());

    struct Case {
        const char* label;
        std::vector<std::string> argv;
        int exit_status;
        std::string message;  // a part of what is printed
    };
    // Exit status 1 marks a refused or failed publish, 2 a command line that cannot be used.
    // Several cases pass --merge only to get past the "already announces" refusal and reach the
    // one they name.
    const std::vector<Case> cases = {
        {"no identity file", publish(bare, "darwin-aarch64"), 1, "holds no bundle identity file"},
        {"bundle built as another version", publish(older, "darwin-aarch64"), 1,
         "is version 0.1.5 by its own identity, not 0.1.6"},
        {"bundle of another application", publish(foreign, "darwin-aarch64"), 1,
         "is a bundle of 'example.someone.else'"},
        {"plain http", publish(mac_bundle, "darwin-aarch64", {"--base-url", "http://downloads.orvane.example/d"}), 1,
         "must use https"},
        {"signed with a key the application does not hold",
         publish(mac_bundle, "darwin-aarch64", {"--pubkey", other_key.public_text_b64, "--merge", latest.string()}), 1,
         "The signature was created with a different key than the one provided"},
        {"the build's own key by default",
         [&] {
             // Both the option and its value are erased, so the tool falls back to the key it was
             // built with. The archive is signed with the test's key, hence the mismatch.
             auto argv = publish(mac_bundle, "darwin-aarch64", {"--merge", latest.string()});
             auto at = std::find(argv.begin(), argv.end(), "--pubkey");
             argv.erase(at, at + 2);
             return argv;
         }(),
         1, "The signature was created with a different key than the one provided"},
        {"archive published before", publish(linux_bundle, "linux-x86_64", {"--merge", latest.string()}), 1,
         "exists already; a published file is never replaced"},
        {"same version without --merge", publish(mac_bundle, "darwin-aarch64"), 1,
         "already announces 0.1.6 for linux-x86_64: give --merge"},
        {"merge into another version", publish(mac_bundle, "darwin-aarch64", {"--merge", other_version.string()}), 1,
         "announces version 0.1.5, not 0.1.6"},
        {"merge of a manifest the application refuses",
         publish(mac_bundle, "darwin-aarch64", {"--merge", duplicate.string()}), 1, "duplicate member"},
        {"merge of a single-download manifest", publish(mac_bundle, "darwin-aarch64", {"--merge", top_level.string()}),
         1, "top-level url"},
        {"platform key the application never looks up", publish(mac_bundle, "macOS-arm64"), 1,
         "is not of the form <os>-<arch>"},
        {"missing secret key",
         publish(mac_bundle, "darwin-aarch64",
                 {"--secret-key", (dir.path() / "none.key").string(), "--merge", latest.string()}),
         1, "minisign could not sign"},
        {"output inside the bundle",
         publish(mac_bundle, "darwin-aarch64", {"--output", (mac_bundle / "site").string()}), 1,
         "must not lie inside the bundle"},
        {"password on the command line", publish(mac_bundle, "darwin-aarch64", {"--password", "hunter2"}), 2,
         "unknown option --password"},
        {"two password sources",
         publish(mac_bundle, "darwin-aarch64", {"--password-stdin", "--password-file", latest.string()}), 2,
         "exclude each other"},
        {"no bundle", {k_tool, "publish", "--version", "0.1.6"}, 2, "--bundle is required"},
    };
    // Taken once, after the seed and before the first attempt. Building the command lines above
    // runs nothing, so this is the state that each attempt has to leave untouched.
    const auto before = snapshot(out);
    // The bundle is watched too, because one case asks for an output folder inside it and must not
    // create it there.
    const auto mac_before = snapshot(mac_bundle);
    for (const auto& c : cases) {
        auto r = run_command(c.argv);
        EXPECT_EQ(r.exit_status, c.exit_status) << c.label << ": " << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.label << ": " << r.output;
        EXPECT_EQ(snapshot(out), before) << c.label;
        EXPECT_EQ(snapshot(mac_bundle), mac_before) << c.label;
    }
}

// The output folder on a tmpfs with few inodes, mounted in a mount namespace of the test's own: each file
// and each hard link takes one, so as the budget grows, publish fails at each step in turn (staging,
// packing, signing, the archive's link, the signature's link) until it succeeds. Archive and signature
// are placed before latest.json names them: whichever step fails, the previous latest.json is there byte
// for byte and nothing of the new release is left.
TEST_F(PublishTest, AFolderThatRefusesTheLinksKeepsThePreviousLatestJsonAndNoHalfRelease)
{
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
    // The process gets its own copy of the mount table. Marking the tree private, recursively,
    // stops the mounts below from propagating back to the system's namespace.
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    auto seed = run_command(publish(linux_bundle, "linux-x86_64"));
    ASSERT_EQ(seed.exit_status, 0) << seed.output;
    auto announced = json::parse(test::read_file(out / "latest.json"));
    // The feed is made to announce an older version, so that publishing 0.1.6 needs no --merge and
    // a failure can only come from the file system.
    announced["version"] = "0.1.5";
    const std::string previous = announced.dump(1);

    out = dir.path() / "small-site";
    fs::create_directories(out);
    int link_failures = 0;
    bool published = false;
    // The file system's root and latest.json take one inode each, so counting starts at 2. Raising
    // the limit by one per round means a step that needs one more inode fails in exactly one round
    // before the next step is reached.
    for (int inodes = 2; inodes <= 32 && !published; ++inodes) {
        SCOPED_TRACE("nr_inodes=" + std::to_string(inodes));
        // Each round mounts a fresh, empty file system over the folder, so nothing carries over
        // from the previous budget.
        ASSERT_EQ(::mount("tmpfs", out.c_str(), "tmpfs", 0, ("nr_inodes=" + std::to_string(inodes)).c_str()), 0);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the tool runs.
        std::ofstream(out / "latest.json", std::ios::binary) << previous;
        if (fs::exists(out / "latest.json")) {
            auto r = run_command(publish(linux_bundle, "linux-x86_64"));
            if (r.exit_status == 0) {
                published = true;
                // The archive, its signature and latest.json; a staging entry left over would make
                // it four.
                EXPECT_EQ(snapshot(out).size(), 3u);
                EXPECT_NE(test::read_file(out / "latest.json"), previous);
            } else {
                // Earlier failures, such as in staging or signing, print something else. Only
                // those that happen while a finished file is put in place are counted.
                if (r.output.find("cannot place ") != std::string::npos) ++link_failures;
                // The whole folder is compared, so this covers both the old bytes of latest.json
                // and the absence of any other entry.
                EXPECT_EQ(snapshot(out), (std::map<std::string, std::string>{{"latest.json", previous}})) << r.output;
            }
        }
        ASSERT_EQ(::umount2(out.c_str(), MNT_DETACH), 0);
    }
    EXPECT_TRUE(published);
    EXPECT_EQ(link_failures, 2) << "the archive's and the signature's links should each have failed once";
}

TEST_F(PublishTest, ThePasswordComesFromAFileOrStandardInputAndAnInterruptedSigningLeavesNothing)
{
    // A key with a password, made as a maker would (minisign reads the password twice). Each use of the key
    // costs minisign a deliberately slow key derivation, so the cases are few.
    const fs::path answers = dir.path() / "answers";
    test::write_file(answers, "correct horse\ncorrect horse\n");
    const fs::path pub = dir.path() / "locked.pub", secret = dir.path() / "locked.key";
    auto made = run_command({"minisign", "-G", "-p", pub.string(), "-s", secret.string()}, answers);
    ASSERT_EQ(made.exit_status, 0) << made.output;
    // The key option takes Base64 of the whole public key file, comment line included, and not
    // just the key line.
    const std::string pubkey = update::encode_base64(test::read_file(pub));
    const fs::path right = dir.path() / "right", wrong = dir.path() / "wrong";
    test::write_file(right, "correct horse\n");
    test::write_file(wrong, "battery staple\n");

    struct Case {
        const char* label;
        std::vector<std::string> options;
        fs::path stdin_file;
        int exit_status;
    };
    // The order matters. The two failures come first, while the Linux archive is not there yet.
    // The third case then publishes it, and the fourth merges macOS into the feed the third one
    // wrote.
    const Case cases[] = {
        {"wrong password from a file", {"--password-file", wrong.string()}, "/dev/null", 1},
        {"no password at all", {}, "/dev/null", 1},
        {"from a file", {"--password-file", right.string()}, "/dev/null", 0},
        {"from standard input", {"--password-stdin", "--merge", (out / "latest.json").string()}, right, 0},
    };
    // Runs parallel to `cases`: entry i is the platform of case i. The last one differs because a
    // second Linux publish would be refused for its existing archive.
    const char* platforms[] = {"linux-x86_64", "linux-x86_64", "linux-x86_64", "darwin-aarch64"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const fs::path bundle = std::string_view(platforms[i]) == "darwin-aarch64" ? mac_bundle : linux_bundle;
        auto argv = publish(bundle, platforms[i], c.options);
        // The fixture's key pair is swapped for the locked one by value. publish() puts both texts
        // into the command line, so the searches find them.
        auto at = std::find(argv.begin(), argv.end(), key.secret_file.string());
        *at = secret.string();
        *std::find(argv.begin(), argv.end(), key.public_text_b64) = pubkey;
        // Taken again for each case, since a successful one changes the folder that the next is
        // compared with.
        const auto before = snapshot(out);
        auto r = run_command(argv, c.stdin_file);
        EXPECT_EQ(r.exit_status, c.exit_status) << c.label << ": " << r.output;
        if (c.exit_status != 0) {
            EXPECT_NE(r.output.find("minisign could not sign"), std::string::npos) << c.label << ": " << r.output;
            EXPECT_EQ(snapshot(out), before) << c.label;
        }
    }
    // The feed was written by the run that read its password from standard input. check_as() still
    // carries the fixture's key, so the signature is verified separately below with the locked
    // one.
    auto offer = check_as("darwin", "aarch64");
    ASSERT_TRUE(offer && offer->has_value());
    std::string bytes = test::read_file(out / "Orvane-0.1.6-darwin-aarch64.tar.gz");
    EXPECT_TRUE(update::verify_update_signature(std::as_bytes(std::span(bytes.data(), bytes.size())),
                                                (*offer)->signature, pubkey, "0.1.6", true));

    // Interrupted while minisign waits for the password (nothing ever arrives on its standard input): the
    // tool stops minisign, removes what it prepared, and says so.
    const fs::path silent = dir.path() / "silent";
    ASSERT_EQ(::mkfifo(silent.c_str(), 0600), 0);
    // Opening the pipe for reading and writing does not block on Linux. With a writer present the
    // tool can open its end at once and then never sees end of file, so minisign stays at the
    // prompt until it is interrupted.
    UniqueFd held_open(::open(silent.c_str(), O_RDWR | O_CLOEXEC));  // a writer that never writes
    ASSERT_TRUE(held_open);
    struct Interruption {
        const char* label;
        int signal;
        const char* name;
        bool whole_group;  // as the terminal sends Ctrl-C, to minisign too
    };
    // Ctrl-C in a terminal reaches the whole foreground group, so minisign gets it as well. In the
    // second case only the tool is signalled, and it has to stop minisign itself.
    const Interruption interruptions[] = {{"Ctrl-C at the prompt", SIGINT, "SIGINT", true},
                                          {"SIGTERM to the tool alone", SIGTERM, "SIGTERM", false}};
    for (const auto& c : interruptions) {
        SCOPED_TRACE(c.label);
        // The cases above left a published Linux archive here, which would be refused before
        // minisign ever started.
        fs::remove_all(out);
        auto argv = publish(linux_bundle, "linux-x86_64");
        *std::find(argv.begin(), argv.end(), key.secret_file.string()) = secret.string();
        *std::find(argv.begin(), argv.end(), key.public_text_b64) = pubkey;
        const fs::path log = dir.path() / "interrupted.log";
        pid_t pid = start_in_background(argv, silent, log);
        ASSERT_GT(pid, 0);
        pid_t minisign = -1;
        // Waits up to 600 times 100 ms, about a minute, for minisign to appear as a direct child
        // of the tool. A signal sent earlier would not test the interrupted prompt.
        for (int i = 0; i < 600 && minisign < 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            minisign = child_named(pid, "minisign");
        }
        ASSERT_GT(minisign, 0) << "minisign never started: " << test::read_file(log);
        // A negative pid addresses the process group that start_in_background() created, whose id
        // equals the tool's pid.
        ASSERT_EQ(::kill(c.whole_group ? -pid : pid, c.signal), 0);
        int status = 0;
        pid_t done = 0;
        for (int i = 0; i < 600 && done == 0; ++i) {
            // With WNOHANG the call returns 0 while the tool is still running, so a tool that
            // ignores the signal fails the test after about a minute and does not hang it.
            done = ::waitpid(pid, &status, WNOHANG);
            if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // FAIL leaves the test at once, so the group is killed and the tool reaped first;
        // otherwise they would outlive the test.
        if (done == 0) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            FAIL() << "publish did not end after the signal: " << test::read_file(log);
        }
        // The tool has to catch the signal, clean up and exit by itself. Being killed by the
        // signal would skip the clean-up.
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": " << test::read_file(log);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_NE(test::read_file(log).find(std::string("interrupted by ") + c.name + "; nothing was published"),
                  std::string::npos)
            << test::read_file(log);
        // Either outcome is fine: the folder was never created, or it was created and is empty
        // again.
        EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out)) << "left behind in the output folder";
        // Signal 0 delivers nothing and only asks whether the process exists. An ended process
        // that nobody has reaped still counts as existing, so minisign must be both stopped and
        // collected.
        EXPECT_NE(::kill(minisign, 0), 0) << "minisign still runs";
    }
}

}  // namespace
}  // namespace orvane::release
