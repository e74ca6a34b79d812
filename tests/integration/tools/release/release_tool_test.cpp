// The maker's release tool end to end: pack -> sign -> manifest -> verify, through the built executable,
// with the real minisign, and the results read back by libarchive, nlohmann-json and minisign itself.

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "minisign_tool.hpp"
#include "update/download/minisign.hpp"
#include "update/download/verify.hpp"

namespace orvane::release {
namespace {

namespace fs = std::filesystem;
using test::run_command;

// One test runs the tool from other working directories, so this path has to be absolute.
const std::string k_tool = ORVANE_BINARY_DIR "/orvane-release";

// The bundle's identity as the build writes it, padded so that the file is read in more than one piece.
std::string info_plist(const std::string& version)
{
    // The padding stands in an XML comment, so it makes the file longer than 100,000 bytes without
    // changing the identity it states.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "  <key>CFBundleIdentifier</key>\n  <string>example.orvane.desktop</string>\n"
           "  <key>CFBundleShortVersionString</key>\n  <string>" +
           version + "</string>\n</dict>\n</plist>\n<!-- " + std::string(100000, 'p') + " -->\n";
}

// What the tests compare for one archive member. `link` is empty unless the member is a symbolic
// link, and `data` is empty for members without content.
struct TarEntry {
    mode_t type;
    mode_t perm;
    std::string link;
    std::string data;
};

// Reads the archive with libarchive and not with the tool, so an error in the tool's writing
// cannot be hidden by the same error in reading. The result is keyed by path, with no trailing
// slash on directories.
std::map<std::string, TarEntry> read_tar_gz(const fs::path& path)
{
    std::map<std::string, TarEntry> out;
    archive* a = archive_read_new();
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
    // EXPECT is used because the function returns a value, which gtest's ASSERT macros do not
    // allow. If the open fails, the loop below ends at once and the map stays empty.
    EXPECT_EQ(archive_read_open_filename(a, path.c_str(), 10240), ARCHIVE_OK) << archive_error_string(a);
    archive_entry* e;
    // The loop ends at the first result other than ARCHIVE_OK, be it the end of the archive or an
    // error. Callers check the number of entries or look up names, so members that were not
    // reached are noticed.
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
        // The strings returned by the entry belong to libarchive and are valid only until the next
        // header is read, so they are copied. A member that is no symbolic link yields a null
        // pointer here, which must not reach std::string.
        TarEntry t{archive_entry_filetype(e), archive_entry_perm(e),
                   archive_entry_symlink(e) ? archive_entry_symlink(e) : "", ""};
        // Contents come in blocks of at most 4096 bytes. The padded property list takes many
        // rounds, and zero or a negative error code ends them.
        char buf[4096];
        la_ssize_t n;
        while ((n = archive_read_data(a, buf, sizeof buf)) > 0) t.data.append(buf, static_cast<std::size_t>(n));
        std::string name = archive_entry_pathname(e);
        if (name.ends_with("/")) name.pop_back();  // tar marks directories so
        out[name] = t;
    }
    archive_read_free(a);
    return out;
}

// Fixture for the single-step commands. It holds a key pair and an .app bundle with members that
// are easy to get wrong when packing: an executable, an owner-only file, an empty folder and two
// symbolic links.
class ReleaseToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        key = test::make_key_pair(dir.path(), "maker");
        bundle = dir.path() / "Orvane.app";
        fs::create_directories(bundle / "Contents/MacOS");
        // An empty folder has no file that would imply it, so it survives packing only if
        // directories are stored as entries of their own.
        fs::create_directories(bundle / "Contents/Resources/empty");
        test::write_file(bundle / "Contents/MacOS/orvane", "#!/bin/sh\necho orvane 0.1.6\n");
        test::write_file(bundle / "Contents/Info.plist", info_plist("0.1.6"));
        test::write_file(bundle / "Contents/Resources/private.key", "secret");
        // 0755 and 0600 differ from what a plain file gets, so the test can tell whether the
        // packed permissions are the file's own.
        chmod((bundle / "Contents/MacOS/orvane").c_str(), 0755);
        chmod((bundle / "Contents/Resources/private.key").c_str(), 0600);
        // One link is relative and stays inside the bundle, the other is absolute and points out
        // of it. Both have to be stored as links; following the second would copy a system file
        // into the archive.
        fs::create_symlink("MacOS/orvane", bundle / "Contents/launcher");
        fs::create_symlink("/etc/passwd", bundle / "Contents/Resources/outside");
    }

    test::TempDir dir;
    test::KeyPair key;
    fs::path bundle;
};

TEST_F(ReleaseToolTest, PublishesAnUpdateTheApplicationAccepts)
{
    const fs::path archive = dir.path() / "Orvane.app.tar.gz";
    // The trailing slash is deliberate: the top entry must still be named "Orvane.app" and not be
    // empty.
    auto pack = run_command({k_tool, "pack", "--bundle", bundle.string() + "/", "--output", archive.string()});
    ASSERT_EQ(pack.exit_status, 0) << pack.output;

    auto entries = read_tar_gz(archive);
    std::map<std::string, std::pair<mode_t, mode_t>> expected = {
        {"Orvane.app", {AE_IFDIR, 0755}},
        {"Orvane.app/Contents", {AE_IFDIR, 0755}},
        {"Orvane.app/Contents/MacOS", {AE_IFDIR, 0755}},
        {"Orvane.app/Contents/MacOS/orvane", {AE_IFREG, 0755}},
        {"Orvane.app/Contents/Info.plist", {AE_IFREG, 0644}},
        {"Orvane.app/Contents/Resources", {AE_IFDIR, 0755}},
        {"Orvane.app/Contents/Resources/empty", {AE_IFDIR, 0755}},
        {"Orvane.app/Contents/Resources/private.key", {AE_IFREG, 0600}},
        {"Orvane.app/Contents/launcher", {AE_IFLNK, 0777}},
        {"Orvane.app/Contents/Resources/outside", {AE_IFLNK, 0777}},
    };
    // Equal size together with each expected name being present means that there are no extra
    // entries either. Without the size check, an unexpected member would go unnoticed.
    ASSERT_EQ(entries.size(), expected.size());
    for (const auto& [name, type_perm] : expected) {
        ASSERT_TRUE(entries.contains(name)) << name;
        EXPECT_EQ(entries[name].type, type_perm.first) << name;
        // The permissions of a symbolic link carry no meaning on Linux, so only its type and
        // target are checked.
        if (type_perm.first != AE_IFLNK) {
            EXPECT_EQ(entries[name].perm, type_perm.second) << name;
        }
    }
    EXPECT_EQ(entries["Orvane.app/Contents/launcher"].link, "MacOS/orvane");
    EXPECT_EQ(entries["Orvane.app/Contents/Resources/outside"].link, "/etc/passwd");  // stored, not followed
    EXPECT_EQ(entries["Orvane.app/Contents/MacOS/orvane"].data, "#!/bin/sh\necho orvane 0.1.6\n");
    EXPECT_EQ(entries["Orvane.app/Contents/Info.plist"].data, info_plist("0.1.6"));

    // Both signature forms go through the whole chain of sign, minisign, manifest and verify. The
    // second pass writes latest.json over the one from the first.
    for (const char* mode : {"prehashed", "legacy"}) {
        SCOPED_TRACE(mode);
        const fs::path sig = dir.path() / (std::string(mode) + ".sig");
        std::vector<std::string> sign = {
            k_tool,      "sign",  "--archive", archive.string(), "--secret-key", key.secret_file.string(),
            "--version", "0.1.6", "--output",  sig.string()};
        if (std::string_view(mode) == "legacy") sign.push_back("--legacy");
        auto signed_run = run_command(sign);
        ASSERT_EQ(signed_run.exit_status, 0) << signed_run.output;

        // One line of standard Base64 that decodes to the .minisig file minisign itself accepts.
        std::string text = test::read_file(sig);
        ASSERT_TRUE(text.ends_with("\n"));
        // The line end belongs to the file only. It is removed before the strict decoder sees the
        // text, and the bare text is what the manifest has to carry further down.
        text.pop_back();
        auto minisig = update::decode_base64_strict(text);
        ASSERT_TRUE(minisig.has_value()) << minisig.error().message;
        auto lines = test::file_lines(*minisig);
        // A minisign signature file has four lines: an untrusted comment, the signature, the
        // trusted comment and the signature that covers that comment.
        ASSERT_EQ(lines.size(), 4u);
        // The trusted comment is a list of fields separated by TABs, starting with the version and
        // ending with the archive's file name without its folder.
        EXPECT_TRUE(lines[2].starts_with("trusted comment: version:0.1.6\ttimestamp:")) << lines[2];
        EXPECT_TRUE(lines[2].ends_with("\tfile:Orvane.app.tar.gz")) << lines[2];
        // The first two bytes of the signature record name the algorithm: "Ed" signs the file
        // itself, "ED" signs its hash.
        EXPECT_EQ(update::decode_base64_strict(lines[1]).value().substr(0, 2),
                  std::string_view(mode) == "legacy" ? "Ed" : "ED");
        test::write_file(dir.path() / "check.minisig", *minisig);
        // minisign checks the decoded file on its own, with the public key file, so the result
        // does not depend on the application's verifier alone.
        auto minisign = run_command({"minisign", "-V", "-q", "-p", key.public_file.string(), "-m", archive.string(),
                                     "-x", (dir.path() / "check.minisig").string()});
        EXPECT_EQ(minisign.exit_status, 0) << minisign.output;

        // The manifest carries that text for every key given.
        const fs::path manifest = dir.path() / "latest.json";
        // Two platform keys with one address and one signature; both entries are compared with the
        // same text below.
        auto written = run_command(
            {k_tool, "manifest", "--version", "0.1.6", "--notes", "Faster start", "--pub-date", "2026-05-01T10:00:00Z",
             "--url", "https://downloads.orvane.example/Orvane.app.tar.gz", "--signature", sig.string(), "--platform",
             "linux-x86_64-app", "--platform", "linux-x86_64", "--output", manifest.string()});
        ASSERT_EQ(written.exit_status, 0) << written.output;
        auto json = nlohmann::json::parse(test::read_file(manifest));
        EXPECT_EQ(json["version"], "0.1.6");
        EXPECT_EQ(json["notes"], "Faster start");
        EXPECT_EQ(json["pub_date"], "2026-05-01T10:00:00Z");
        ASSERT_EQ(json["platforms"].size(), 2u);
        for (const char* platform : {"linux-x86_64-app", "linux-x86_64"}) {
            EXPECT_EQ(json["platforms"][platform]["url"], "https://downloads.orvane.example/Orvane.app.tar.gz");
            EXPECT_EQ(json["platforms"][platform]["signature"], text);
        }

        // What the application would do with the manifest's signature and the downloaded bytes.
        std::string bytes = test::read_file(archive);
        // Signature and version are taken from the manifest and not from the test's variables,
        // because the application knows nothing else about the archive it downloads.
        auto app = update::verify_update_signature(
            std::as_bytes(std::span(bytes.data(), bytes.size())),
            json["platforms"]["linux-x86_64-app"]["signature"].get<std::string>(), key.public_text_b64,
            json["version"].get<std::string>(), update::SignedVersion::Required);
        EXPECT_TRUE(app.has_value()) << app.error().message;

        // The tool's own verify command has to reach the same verdict from the files on disk and
        // name the version that was signed.
        auto verified = run_command({k_tool, "verify", "--archive", archive.string(), "--signature", sig.string(),
                                     "--pubkey", key.public_text_b64, "--version", "0.1.6"});
        EXPECT_EQ(verified.exit_status, 0) << verified.output;
        EXPECT_TRUE(verified.output.starts_with("Verified: ")) << verified.output;
        EXPECT_NE(verified.output.find("signed for version 0.1.6"), std::string::npos) << verified.output;
    }
}

TEST_F(ReleaseToolTest, PackNamesTheTopEntryAsGiven)
{
    // A link to a versioned folder, and the bundle given as "." from inside it.
    fs::create_symlink(bundle, dir.path() / "Current.app");
    struct Case {
        fs::path cwd;
        std::string bundle_arg;
        std::string top;
    };
    // A link given by name keeps that name, with or without a trailing slash. For "." there is no
    // usable name, so the folder's real one, Orvane.app, is expected.
    const Case cases[] = {
        {dir.path(), "Current.app", "Current.app"},
        {dir.path(), "Current.app/", "Current.app"},
        {bundle, ".", "Orvane.app"},
    };
    for (const auto& c : cases) {
        const fs::path archive = dir.path() / "named.tar.gz";
        // `env -C` changes the working directory for this one run only, so relative bundle
        // arguments can be tested without moving the test process. The output path is built from
        // the temporary directory and not from that folder.
        auto r = run_command(
            {"env", "-C", c.cwd.string(), k_tool, "pack", "--bundle", c.bundle_arg, "--output", archive.string()});
        ASSERT_EQ(r.exit_status, 0) << c.bundle_arg << ": " << r.output;
        auto entries = read_tar_gz(archive);
        ASSERT_FALSE(entries.empty());
        // Comparing with the name plus a slash keeps a sibling such as "Orvane.app2" from passing
        // as part of "Orvane.app".
        for (const auto& [name, entry] : entries)
            EXPECT_TRUE(name == c.top || name.starts_with(c.top + "/")) << c.bundle_arg << ": " << name;
        EXPECT_EQ(entries[c.top + "/Contents/MacOS/orvane"].data, "#!/bin/sh\necho orvane 0.1.6\n");
    }
}

TEST_F(ReleaseToolTest, VerifyPrintsTheApplicationsFailureMessages)
{
    const fs::path archive = dir.path() / "u.tar.gz";
    ASSERT_EQ(run_command({k_tool, "pack", "--bundle", bundle.string(), "--output", archive.string()}).exit_status, 0);
    const fs::path sig = dir.path() / "u.sig";
    auto signed_run = run_command({k_tool, "sign", "--archive", archive.string(), "--secret-key",
                                   key.secret_file.string(), "--version", "0.1.6", "--output", sig.string()});
    ASSERT_EQ(signed_run.exit_status, 0) << signed_run.output;
    const fs::path flipped = dir.path() / "flipped.tar.gz";
    std::string bytes = test::read_file(archive);
    // Flips the lowest bit of the middle byte. The length stays the same, so only a check of the
    // content can notice the change.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
    test::write_file(flipped, bytes);
    auto other = test::make_key_pair(dir.path(), "other");

    struct Case {
        const char* label;
        std::vector<std::string> args;
        int exit_status;
        std::string output;  // exact, for the failures
    };
    // One signature, made for 0.1.6, serves every case; what varies is the archive, the key or the
    // expected version. An empty text means that the output is not compared, as for the missing
    // option, where only exit status 2 counts.
    const Case cases[] = {
        {"flipped byte",
         {"--archive", flipped.string(), "--pubkey", key.public_text_b64},
         1,
         "The signature verification failed\n"},
        {"other key",
         {"--archive", archive.string(), "--pubkey", other.public_text_b64},
         1,
         "The signature was created with a different key than the one provided\n"},
        {"other version",
         {"--archive", archive.string(), "--pubkey", key.public_text_b64, "--version", "0.1.7"},
         1,
         "The update was signed for version 0.1.6 but the update endpoint announced version 0.1.7. The endpoint "
         "response may have been tampered with to force installing a different release.\n"},
        {"pubkey as a bare record",
         {"--archive", archive.string(), "--pubkey", key.public_record_line()},
         1,
         "The update public key is not valid UTF-8 once decoded from Base64: it must be valid Base64 of the "
         "contents of the signature file produced when the archive was signed\n"},
        {"missing archive",
         {"--archive", (dir.path() / "nope").string(), "--pubkey", key.public_text_b64},
         1,
         "cannot open " + (dir.path() / "nope").string() + ": No such file or directory\n"},
        {"missing --pubkey", {"--archive", archive.string()}, 2, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {k_tool, "verify", "--signature", sig.string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = run_command(argv);
        EXPECT_EQ(r.exit_status, c.exit_status) << c.label << ": " << r.output;
        if (!c.output.empty()) {
            // The whole output is compared, so the tool may print nothing besides the message and
            // its line end.
            EXPECT_EQ(r.output, c.output) << c.label;
        }
    }
}

// A bundle built as one version is never published as another: the application would find the
// "newer" version again at every start and reinstall it.
TEST_F(ReleaseToolTest, PackAndSignRefuseAVersionTheBundleDoesNotCarry)
{
    const fs::path folder = dir.path() / "linux" / "orvane";
    fs::create_directories(folder);
    test::write_file(folder / "orvane", "#!/bin/sh\n");
    // The identity file is written by hand here, one name=value pair per line, so the test does
    // not depend on the application's writer.
    test::write_file(folder / "bundle-identity", "identifier=example.orvane.desktop\nversion=0.1.6\n");
    const fs::path bare = dir.path() / "bin";
    fs::create_directories(bare);
    test::write_file(bare / "orvane", "#!/bin/sh\n");

    // Only the outputs under test go here. The input archives are kept one level up, so after a
    // failed case the folder must be completely empty.
    const fs::path out = dir.path() / "out";
    fs::create_directory(out);
    const std::string app_archive = (dir.path() / "app.tar.gz").string();
    const std::string folder_archive = (dir.path() / "folder.tar.gz").string();
    const std::string bare_archive = (dir.path() / "bare.tar.gz").string();
    ASSERT_EQ(run_command({k_tool, "pack", "--bundle", bundle.string(), "--output", app_archive}).exit_status, 0);
    ASSERT_EQ(run_command({k_tool, "pack", "--bundle", folder.string(), "--output", folder_archive}).exit_status, 0);
    // An archive of a folder that is no bundle, made without the tool's check.
    ASSERT_EQ(run_command({"tar", "-C", dir.path().string(), "-czf", bare_archive, "bin"}).exit_status, 0);

    struct Case {
        const char* label;
        std::vector<std::string> args;
        int exit_status;
        std::string says;  // part of the output
    };
    // The two helpers fill in the options that do not vary. Their outputs have fixed names inside
    // `out`, which is why it is emptied after each case.
    const auto sign = [&](const std::string& archive, const std::string& version) {
        return std::vector<std::string>{
            "sign",      "--archive", archive,    "--secret-key",          key.secret_file.string(),
            "--version", version,     "--output", (out / "s.sig").string()};
    };
    const auto pack = [&](const fs::path& what, std::vector<std::string> more) {
        std::vector<std::string> args = {"pack", "--bundle", what.string(), "--output", (out / "p.tar.gz").string()};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // The requested version is parsed and not compared as text: "v0.1.6" is accepted for 0.1.6.
    // Build metadata still counts, so "0.1.6+1" is a different version. For an archive the
    // identity is looked up under its top folder, hence bin/bundle-identity in the last message.
    const Case cases[] = {
        {"pack an .app as its own version", pack(bundle, {"--version", "0.1.6"}), 0, "Packed "},
        {"pack a folder bundle as its own version (leading v)", pack(folder, {"--version", "v0.1.6"}), 0, "Packed "},
        {"pack an .app as another version", pack(bundle, {"--version", "0.1.7"}), 1,
         "is version 0.1.6 by its identity, not 0.1.7"},
        {"pack a folder bundle as another version", pack(folder, {"--version", "0.1.6+1"}), 1,
         "is version 0.1.6 by its identity, not 0.1.6+1"},
        {"pack a folder that is no bundle", pack(bare, {}), 1, "carries no identity the application accepts"},
        {"sign an .app archive for its version", sign(app_archive, "0.1.6"), 0, "Signed "},
        {"sign a folder bundle archive for its version", sign(folder_archive, "0.1.6"), 0, "Signed "},
        {"sign an .app archive for another version", sign(app_archive, "0.1.7"), 1,
         "is version 0.1.6 by its identity, not 0.1.7"},
        {"sign a folder bundle archive for another version", sign(folder_archive, "0.2.0"), 1,
         "is version 0.1.6 by its identity, not 0.2.0"},
        {"sign an archive of no bundle", sign(bare_archive, "0.1.6"), 1,
         "carries no identity (bin/bundle-identity); the application would refuse it"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {k_tool};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = run_command(argv);
        EXPECT_EQ(r.exit_status, c.exit_status) << c.label << ": " << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.label << ": " << r.output;
        if (c.exit_status != 0) {
            EXPECT_TRUE(fs::is_empty(out)) << c.label;
        }
        // Successful cases leave an archive or a signature behind, which would make the emptiness
        // check of the next failing case fail.
        for (const auto& made : fs::directory_iterator(out)) fs::remove(made.path());
    }
}

TEST_F(ReleaseToolTest, FailedStepsLeaveNoOutputBehind)
{
    const fs::path out = dir.path() / "out";
    fs::create_directory(out);
    struct Case {
        const char* label;
        std::vector<std::string> args;
        int exit_status;
    };
    // Used only as an output path. The archive that the signing cases read is `packed`, outside
    // `out`, so that `out` can be required to be empty.
    const std::string archive = (out / "a.tar.gz").string();
    // A real bundle archive, so that each signing case fails for the reason it names.
    const std::string packed = (dir.path() / "packed.tar.gz").string();
    ASSERT_EQ(run_command({k_tool, "pack", "--bundle", bundle.string(), "--output", packed}).exit_status, 0);
    // Status 1 is for a step that fails, 2 for a command line that is not understood. In the TAB
    // case the field would otherwise be split in the trusted comment, which separates its fields
    // by TABs: "a" followed by a second version field, "version:9.9.9".
    const Case cases[] = {
        {"pack of a missing bundle", {"pack", "--bundle", (dir.path() / "missing").string(), "--output", archive}, 1},
        {"pack into the bundle", {"pack", "--bundle", bundle.string(), "--output", (bundle / "x.tar.gz").string()}, 1},
        {"sign with a missing key",
         {"sign", "--archive", packed, "--secret-key", (dir.path() / "missing.key").string(), "--version", "0.1.6",
          "--output", (out / "s.sig").string()},
         1},
        {"sign with a bad version",
         {"sign", "--archive", packed, "--secret-key", key.secret_file.string(), "--version", "0.1", "--output",
          (out / "s.sig").string()},
         1},
        {"sign with a TAB in a field",
         {"sign", "--archive", packed, "--secret-key", key.secret_file.string(), "--version", "0.1.6", "--field",
          "a\tversion:9.9.9", "--output", (out / "s.sig").string()},
         1},
        {"manifest with a .minisig instead of the signature text",
         {"manifest", "--version", "0.1.6", "--url", "https://x.example/a", "--signature", key.public_file.string(),
          "--platform", "linux-x86_64", "--output", (out / "latest.json").string()},
         1},
        {"manifest with a date only",
         {"manifest", "--version", "0.1.6", "--url", "https://x.example/a", "--signature", key.public_file.string(),
          "--pub-date", "2026-05-01", "--platform", "linux-x86_64", "--output", (out / "latest.json").string()},
         1},
        {"unknown option", {"pack", "--bundle", bundle.string(), "--output", archive, "--level", "9"}, 2},
        {"unknown command", {"unpublish"}, 2},
        {"publish without its options", {"publish"}, 2},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {k_tool};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = run_command(argv);
        EXPECT_EQ(r.exit_status, c.exit_status) << c.label << ": " << r.output;
        // No failure may be silent; the wording itself is not checked here.
        EXPECT_FALSE(r.output.empty()) << c.label;
        EXPECT_TRUE(fs::is_empty(out)) << c.label;
        // The case that packs into the bundle aims its output there and not at `out`, so the
        // emptiness check above would not see it.
        EXPECT_FALSE(fs::exists(bundle / "x.tar.gz")) << c.label;
    }
    // Every command explains itself.
    for (const char* command : {"publish", "pack", "sign", "manifest", "verify"}) {
        auto r = run_command({k_tool, command, "--help"});
        EXPECT_EQ(r.exit_status, 0) << command;
        EXPECT_TRUE(r.output.starts_with(std::string("Usage: orvane-release ") + command)) << r.output;
    }
    auto overview = run_command({k_tool, "--help"});
    EXPECT_EQ(overview.exit_status, 0);
    // The space after each name makes sure that the whole command word is matched and not the
    // start of a longer one.
    for (const char* step : {"orvane-release publish ", "orvane-release pack ", "orvane-release sign ",
                             "orvane-release manifest ", "orvane-release verify "})
        EXPECT_NE(overview.output.find(step), std::string::npos) << step;
}

}  // namespace
}  // namespace orvane::release
