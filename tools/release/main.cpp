// orvane-release: the maker's command-line tool for publishing an update. Exit status 0 on success,
// 1 when the step fails (the reason on standard error), 2 for a command line it does not understand.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/configuration.hpp"
#include "release.hpp"
#include "update/download/minisign.hpp"

namespace {

using namespace orvane;

// Goes to standard output with status 0 when help is asked for, and to standard error with status
// 2 when the command is absent or unknown. These help texts are raw strings, so line breaks and
// backslashes are printed as they stand. They are not consulted while parsing; the option tables
// in main decide what is accepted, and both must be changed together.
constexpr const char* k_overview = R"(orvane-release: publish an update that Orvane accepts.

Usage: orvane-release <command> [options]
       orvane-release <command> --help

Commands:
  publish   the whole release in one step: pack, sign, verify and write latest.json
  pack      pack a bundle directory into the update archive (.tar.gz)
  sign      sign the archive with minisign and write its signature text
  manifest  write latest.json for the update endpoint
  verify    verify an archive exactly as the application does

Publishing an update for two platforms into one feed:
  orvane-release publish --bundle build/bundle/lib/orvane --version 0.1.6 --platform linux-x86_64 \
      --base-url https://downloads.example/desktop --secret-key maker.key --password-file pw --output site
  orvane-release publish --bundle Orvane.app --version 0.1.6 --platform darwin-aarch64 \
      --base-url https://downloads.example/desktop --secret-key maker.key --password-file pw --output site \
      --merge site/latest.json
  Then upload the archives and their .sig files, and latest.json last.

The same, one command per step:
  1. orvane-release pack --bundle Orvane.app --output Orvane.app.tar.gz --version 0.1.6
  2. orvane-release sign --archive Orvane.app.tar.gz --secret-key maker.key --version 0.1.6
       (writes Orvane.app.tar.gz.sig, the signature text)
  3. orvane-release manifest --version 0.1.6 --notes "What is new" \
       --url https://downloads.example/Orvane.app.tar.gz --signature Orvane.app.tar.gz.sig \
       --platform darwin-aarch64-app --platform darwin-aarch64 --output latest.json
  4. orvane-release verify --archive Orvane.app.tar.gz --signature Orvane.app.tar.gz.sig \
       --pubkey "$UPDATE_PUBKEY" --version 0.1.6

The public key is the Base64 text of the minisign .pub file, the same text as the application's update
public key build setting (base64 -w0 maker.pub). docs/releasing.md describes the whole procedure.
)";

// The options outside brackets are those that run_publish passes to missing(). The alternatives
// joined by "|" are enforced in run_publish too, since parse() looks at options one at a time and
// knows nothing of conflicts between them.
constexpr const char* k_publish_help =
    R"(Usage: orvane-release publish --bundle DIR --version V --platform KEY --base-url URL
                              --secret-key KEY --output OUTDIR
                              [--password-file FILE | --password-stdin]
                              [--pubkey TEXT | --pubkey-file PUBFILE] [--merge LATEST_JSON]
                              [--notes TEXT | --notes-file FILE] [--pub-date DATE] [--archive-name NAME]

Publishes the assembled bundle DIR (a Linux bundle folder with its bundle-identity file, or a signed,
notarised and stapled .app) as version V for the platform KEY (linux-x86_64, darwin-aarch64, ...):
  1. checks that DIR is a bundle of this application's identifier and that its own version is V;
  2. packs it into OUTDIR/<name>-<V>-<KEY>.tar.gz (or NAME) and signs that with `minisign -S`, the
     trusted comment carrying version:V;
  3. verifies archive and signature with the application's own verifier and the update public key:
     TEXT (Base64 of the .pub file, as in the build setting), PUBFILE (the .pub file itself), or by
     default the key compiled into this build;
  4. writes OUTDIR/latest.json announcing V, with KEY mapped to URL/<archive name> and the signature
     text. With --merge, the other platforms of LATEST_JSON (which must announce V) are kept and an
     entry under the other form of KEY (KEY-app, or KEY without -app) gets the new download too;
  5. reads latest.json back with the application's own reader.
The archive, its .sig and latest.json appear in OUTDIR only when every step succeeded (after Ctrl-C or
SIGTERM, OUTDIR is as it was), and an archive or .sig already in OUTDIR is never replaced. Without --merge,
an OUTDIR/latest.json that announces V or a newer version is refused rather than overwritten.

The secret key's password never goes on the command line: --password-file reads it from the first line of
FILE, --password-stdin from one line of standard input; with neither, minisign asks for it (a key made
with `minisign -G -W` has none). URL must be https. DATE is RFC 3339 (default: now, UTC). Notes are
"notes" in latest.json; with --merge and no notes, the merged manifest's notes stay.
)";

// The optional --version reaches release::pack_bundle as an empty optional when it is not given.
constexpr const char* k_pack_help = R"(Usage: orvane-release pack --bundle DIR --output FILE [--version V]

Packs the bundle directory DIR into a gzip-compressed tar archive whose single top-level entry is the
directory, under the last name of DIR as given. File modes and symbolic links inside are kept; links are
stored, not followed.
DIR must be an assembled bundle: an *.app whose Contents/Info.plist names the bundle identifier and version,
or a folder holding the bundle-identity file. With --version, that identity must name version V.
FILE is written whole or not at all and must not lie inside DIR.
)";

// The default for --output is worked out in run_sign, while the default trusted-comment fields
// apply when run_sign passes on an empty list.
constexpr const char* k_sign_help = R"(Usage: orvane-release sign --archive FILE --secret-key KEY --version V
                           [--field NAME:VALUE ...] [--legacy] [--output SIGFILE]

Signs FILE with `minisign -S` and the secret key KEY (minisign asks for the key's password, if any), once
the identity of the bundle inside FILE is found to name version V. The
trusted comment starts with the field version:V; further --field values follow it, TAB-separated (default:
timestamp:<now> and file:<archive name>). --legacy makes a plain Ed25519 signature instead of the
prehashed one. Writes the signature text, the Base64 of the .minisig file on one line, to SIGFILE
(default: FILE.sig).
)";

// The one URL and the one signature text are repeated for every --platform given in the same call.
// Platforms with different archives therefore need separate calls joined by --merge.
constexpr const char* k_manifest_help = R"(Usage: orvane-release manifest --version V --url URL --signature SIGFILE
                               --platform KEY [--platform KEY ...] [--notes TEXT] [--pub-date DATE]
                               [--merge LATEST_JSON] [--output FILE]

Writes the update manifest: "version", "notes" (when given), "pub_date" (default: now, UTC) and
"platforms", which maps every KEY to {"url": URL, "signature": <text of SIGFILE>}. The application tries
<os>-<arch>-app, then <os>-<arch> (darwin-aarch64-app, darwin-aarch64; linux-x86_64-app, linux-x86_64).
With --merge, the entries of the other platforms in LATEST_JSON (which must announce V; it may be FILE
itself) are kept, each with its own url and signature. DATE is RFC 3339, e.g. 2026-05-01T10:00:00Z. FILE
defaults to latest.json.
)";

// The failure text and exit status 1 come from failure(), so a refused signature and an unreadable
// signature file end with the same status.
constexpr const char* k_verify_help = R"(Usage: orvane-release verify --archive FILE --signature SIGFILE --pubkey TEXT
                             [--version V] [--require-signed-version]

Verifies FILE with the signature text in SIGFILE and the public key TEXT (Base64 of the minisign .pub
file, as in the build setting), with the application's own code. With --version, the version signed into
the trusted comment must match V as the application requires of the announced version; without it, only
the signature is judged. --require-signed-version refuses signatures without a version field.
Prints "Verified: ..." and exits 0, or prints the exact failure message and exits 1.
)";

// How parse() treats an option: with takes_value it needs "=value" or the next argument, without
// it "=value" is refused.
struct OptionSpec {
    bool takes_value;
};

// The options of one command line, keyed by name without the leading dashes. An entry is created
// only when a value is appended to it, so a name that is present has at least one value; a flag
// stores an empty string.
struct ParsedArgs {
    std::map<std::string, std::vector<std::string>> values;
    bool help = false;

    // The last value given wins: "--version 1 --version 2" yields "2". An option that was not
    // given yields std::nullopt, which callers use to apply a default or to pass "not given" on.
    std::optional<std::string> get(const std::string& name) const
    {
        auto it = values.find(name);
        if (it == values.end() || it->second.empty()) return std::nullopt;
        return it->second.back();
    }
    // Tells presence, not content: "--output=" counts as given, with an empty value. This is also
    // the way to read a flag, whose stored value carries no meaning.
    bool has(const std::string& name) const { return values.contains(name); }
    // For repeatable options such as --field and --platform: returns a copy of the values in
    // command-line order, empty if the option was not given.
    std::vector<std::string> all(const std::string& name) const
    {
        auto it = values.find(name);
        return it == values.end() ? std::vector<std::string>{} : it->second;
    }
};

// Returns the status instead of exiting, so a command can end with "return usage_error(...)". The
// help follows the message on standard error, leaving standard output empty.
int usage_error(const std::string& message, const char* help)
{
    std::cerr << "orvane-release: " << message << "\n\n" << help;
    return 2;
}

// For a step that was understood but failed: the reason alone, without the help text, and status 1
// to keep it apart from a usage error.
int failure(const Error& error)
{
    std::cerr << error.message << "\n";
    return 1;
}

// "--name value" or "--name=value"; an option given twice keeps every value (the last counts unless the
// option is repeatable).
std::optional<ParsedArgs> parse(int argc, char** argv, int first, const std::map<std::string, OptionSpec>& specs,
                                const char* help, int& exit_code)
{
    ParsedArgs out;
    for (int i = first; i < argc; ++i) {
        std::string arg = argv[i];
        // Help does not end the loop, so an unknown option elsewhere on the line is still an
        // error. An argument taken as a value never gets here: in "--bundle --help" the second
        // word becomes the bundle's name.
        if (arg == "--help" || arg == "-h") {
            out.help = true;
            continue;
        }
        // No command takes positional arguments. Single-dash words other than -h end here as well.
        if (!arg.starts_with("--")) {
            exit_code = usage_error("unexpected argument \"" + arg + "\"", help);
            return std::nullopt;
        }
        std::string name = arg.substr(2);
        std::optional<std::string> value;
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        auto spec = specs.find(name);
        if (spec == specs.end()) {
            exit_code = usage_error("unknown option --" + name, help);
            return std::nullopt;
        }
        // Tests whether a value was given, not whether it is empty: "--notes=" supplies an empty
        // text and does not swallow the next argument.
        if (spec->second.takes_value && !value) {
            if (i + 1 >= argc) {
                exit_code = usage_error("--" + name + " needs a value", help);
                return std::nullopt;
            }
            // Advancing i consumes the argument, so the loop does not look at it again. It is
            // taken as it is, even if it starts with dashes.
            value = argv[++i];
        } else if (!spec->second.takes_value && value) {
            exit_code = usage_error("--" + name + " takes no value", help);
            return std::nullopt;
        }
        // A flag has no value at this point and is recorded as an empty string, which is enough
        // for has().
        out.values[name].push_back(value.value_or(""));
    }
    return out;
}

// Names the first absent option in the order of the list, or returns std::nullopt when they are
// all there. The run_ functions call it first, and their later "*a.get(...)" on required names
// relies on it: dereferencing an empty optional would be undefined behaviour.
std::optional<std::string> missing(const ParsedArgs& args, std::initializer_list<const char*> required)
{
    for (const char* name : required)
        if (!args.has(name)) return std::string("--") + name + " is required";
    return std::nullopt;
}

// The run_ functions share one shape: check the required options, fill in the request, call the
// release library, then report on standard output. The value returned becomes the exit status of
// the process.
int run_pack(const ParsedArgs& a)
{
    if (auto m = missing(a, {"bundle", "output"})) return usage_error(*m, k_pack_help);
    if (auto ok = release::pack_bundle(*a.get("bundle"), *a.get("output"), a.get("version")); !ok)
        return failure(ok.error());
    std::cout << "Packed " << *a.get("bundle") << " into " << *a.get("output") << "\n";
    return 0;
}

int run_sign(const ParsedArgs& a)
{
    if (auto m = missing(a, {"archive", "secret-key", "version"})) return usage_error(*m, k_sign_help);
    release::SignRequest r;
    r.archive = *a.get("archive");
    r.secret_key = *a.get("secret-key");
    r.version = *a.get("version");
    // The order of the --field options is kept, and an empty list means that none were given.
    r.extra_fields = a.all("field");
    r.legacy = a.has("legacy");
    // Appends to the full name: app.tar.gz becomes app.tar.gz.sig beside the archive. r.archive
    // has to be set before this line.
    r.output = a.get("output").value_or(r.archive.string() + ".sig");
    if (auto ok = release::sign_archive(r); !ok) return failure(ok.error());
    std::cout << "Signed " << r.archive.string() << " for version " << r.version << "; signature text in "
              << r.output.string() << "\n";
    return 0;
}

// Shows what a merge did to the platform entries. An empty list prints nothing, so a manifest with
// neither replaced nor kept entries adds no lines. Shared by run_manifest and run_publish.
void print_plan(const release::ManifestPlan& plan)
{
    if (!plan.replaced.empty()) {
        std::cout << "  replaced:";
        for (const auto& k : plan.replaced) std::cout << " " << k;
        std::cout << "\n";
    }
    if (!plan.kept.empty()) {
        std::cout << "  kept:";
        for (const auto& k : plan.kept) std::cout << " " << k;
        std::cout << "\n";
    }
}

int run_manifest(const ParsedArgs& a)
{
    if (auto m = missing(a, {"version", "url", "signature", "platform"})) return usage_error(*m, k_manifest_help);
    // Read before the request is built, so that an unreadable signature file ends the command
    // before write_manifest is called.
    auto signature = release::read_signature_text(*a.get("signature"));
    if (!signature) return failure(signature.error());
    release::ManifestRequest r;
    r.version = *a.get("version");
    r.notes = a.get("notes");
    // A date from the command line is passed on unchecked by this function; the current time is
    // used only when none was given.
    r.pub_date = a.get("pub-date").value_or(release::now_rfc3339());
    // Two --platform options make two entries with the same URL and signature, which is how one
    // archive is announced under both darwin-aarch64-app and darwin-aarch64.
    for (const auto& key : a.all("platform")) r.platforms.push_back({key, *a.get("url"), *signature});
    if (auto merge = a.get("merge")) r.merge = *merge;
    r.output = a.get("output").value_or("latest.json");
    auto plan = release::write_manifest(r);
    if (!plan) return failure(plan.error());
    std::cout << "Wrote " << r.output.string() << "\n";
    print_plan(*plan);
    return 0;
}

// One line of text: the password of a file's first line, or of standard input.
Result<std::string> read_password_line(std::istream& in, const std::string& source)
{
    std::string line;
    // An empty source is an error, but an empty first line is not: a lone newline is read
    // successfully and gives an empty password. A last line without a newline is accepted too.
    if (!std::getline(in, line) && line.empty())
        return fail(ErrorKind::Config, "no password could be read from " + source);
    // getline removes the newline but leaves the carriage return of a CRLF file, so "pw\r\n" would
    // otherwise give a password ending in "\r". Spaces are kept, as they may belong to the
    // password.
    if (line.ends_with('\r')) line.pop_back();
    return line;
}

int run_publish(const ParsedArgs& a)
{
    if (auto m = missing(a, {"bundle", "version", "platform", "base-url", "secret-key", "output"}))
        return usage_error(*m, k_publish_help);
    // Conflicts are refused before any file or standard input is read, so a wrong command line
    // never waits for a password. Giving both --notes and --notes-file, for instance, ends with
    // status 2.
    for (auto [one, other] : {std::pair{"password-file", "password-stdin"}, std::pair{"pubkey", "pubkey-file"},
                              std::pair{"notes", "notes-file"}})
        if (a.has(one) && a.has(other))
            return usage_error(std::string("--") + one + " and --" + other + " exclude each other", k_publish_help);

    release::PublishRequest r;
    r.bundle = *a.get("bundle");
    r.version = *a.get("version");
    r.platform = *a.get("platform");
    r.base_url = *a.get("base-url");
    r.secret_key = *a.get("secret-key");
    r.output_dir = *a.get("output");
    r.pub_date = a.get("pub-date").value_or(release::now_rfc3339());
    r.archive_name = a.get("archive-name");
    // The identifier comes from this build and has no option, so the tool publishes bundles of the
    // application it was built for.
    r.identifier = config::compiled_build_values().bundle_identifier;
    if (auto merge = a.get("merge")) r.merge = *merge;

    // With neither option r.password stays unset, which differs from an empty password: per the
    // help text, minisign then asks for it.
    if (auto file = a.get("password-file")) {
        std::ifstream in(*file, std::ios::binary);
        if (!in) return failure(Error{ErrorKind::Io, "cannot read the password file " + *file});
        auto password = read_password_line(in, *file);
        if (!password) return failure(password.error());
        r.password = std::move(*password);
    } else if (a.has("password-stdin")) {
        auto password = read_password_line(std::cin, "standard input");
        if (!password) return failure(password.error());
        r.password = std::move(*password);
    }

    // An explicit key text comes first, then a key file, then the key compiled into this build.
    if (auto text = a.get("pubkey")) {
        r.public_key = *text;
    } else if (auto file = a.get("pubkey-file")) {
        std::ifstream in(*file, std::ios::binary);
        if (!in) return failure(Error{ErrorKind::Io, "cannot read the public key file " + *file});
        // r.public_key holds Base64 text in all three cases. The .pub file is therefore encoded
        // whole, comment line and newlines included, to match what --pubkey and the build setting
        // contain.
        r.public_key = update::encode_base64(std::string{std::istreambuf_iterator<char>(in), {}});
    } else {
        r.public_key = config::compiled_build_values().update_pubkey;
    }

    // r.notes stays unset without either option, so that a merge can keep the notes of the earlier
    // manifest. An empty --notes does set it.
    if (auto notes = a.get("notes")) {
        r.notes = *notes;
    } else if (auto file = a.get("notes-file")) {
        std::ifstream in(*file, std::ios::binary);
        if (!in) return failure(Error{ErrorKind::Io, "cannot read the notes file " + *file});
        // The whole file is taken, including a final newline, unlike the password, of which only
        // the first line counts.
        r.notes = std::string{std::istreambuf_iterator<char>(in), {}};
    }

    // Has to come before publish_release, for which the help promises an unchanged OUTDIR after
    // Ctrl-C or SIGTERM. Password, key and notes have been read by now.
    release::catch_interruptions();
    auto outcome = release::publish_release(r);
    if (!outcome) return failure(outcome.error());
    // Names the files without their directory, since that is printed once at the top. The "?"
    // stands in if the outcome carries no signed version.
    std::cout << "Published version " << r.version << " for " << r.platform << " into " << r.output_dir.string()
              << ":\n  " << outcome->archive.filename().string() << "\n  " << outcome->signature.filename().string()
              << " (signed for version " << outcome->signed_version.value_or("?")
              << ", verified with the update public key)\n  " << outcome->manifest.filename().string() << ": "
              << r.platform << " -> " << outcome->url << "\n";
    print_plan(outcome->plan);
    // The order matters because latest.json points at the archive: uploaded first, it would
    // announce a download that is not there yet.
    std::cout << "Upload the archive and its .sig first, latest.json last.\n";
    return 0;
}

int run_verify(const ParsedArgs& a)
{
    if (auto m = missing(a, {"archive", "signature", "pubkey"})) return usage_error(*m, k_verify_help);
    auto signature = release::read_signature_text(*a.get("signature"));
    if (!signature) return failure(signature.error());
    // The version stays optional. Without it only the signature is judged, and the flag decides
    // whether a signature lacking a version field is refused.
    auto outcome = release::verify_archive(*a.get("archive"), *signature, *a.get("pubkey"), a.get("version"),
                                           a.has("require-signed-version"));
    if (!outcome) return failure(outcome.error());
    std::cout << "Verified: " << *a.get("archive") << " carries a valid signature by the given key";
    // A signature without a version is still a success at this point, so the message says so
    // plainly.
    if (outcome->signed_version)
        std::cout << ", signed for version " << *outcome->signed_version;
    else
        std::cout << ", signed without a version";
    // Reached only after verify_archive accepted the signature for this version, so the line
    // reports a result and does not merely echo the option.
    if (auto v = a.get("version")) std::cout << ", accepted for announced version " << *v;
    std::cout << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // A bare call is a usage error, so the overview goes to standard error and a script sees
    // status 2; asking for help below gives the same text with status 0.
    if (argc < 2) {
        std::cerr << k_overview;
        return 2;
    }
    std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << k_overview;
        return 0;
    }

    // What main needs to serve a command: the text for help and usage errors, the options parse()
    // accepts, and the function to run. Required options are not marked here, because that
    // function checks them itself.
    struct Command {
        const char* help;
        std::map<std::string, OptionSpec> options;
        int (*run)(const ParsedArgs&);
    };
    // The inner {true} or {false} is OptionSpec::takes_value. A new option needs an entry here,
    // code that reads it in the run_ function and a line in the help text; without the entry
    // parse() rejects it as unknown.
    const std::map<std::string, Command> commands = {
        {"publish",
         {k_publish_help,
          {{"bundle", {true}},
           {"version", {true}},
           {"platform", {true}},
           {"base-url", {true}},
           {"secret-key", {true}},
           {"output", {true}},
           {"password-file", {true}},
           {"password-stdin", {false}},
           {"pubkey", {true}},
           {"pubkey-file", {true}},
           {"merge", {true}},
           {"notes", {true}},
           {"notes-file", {true}},
           {"pub-date", {true}},
           {"archive-name", {true}}},
          run_publish}},
        {"pack", {k_pack_help, {{"bundle", {true}}, {"output", {true}}, {"version", {true}}}, run_pack}},
        {"sign",
         {k_sign_help,
          {{"archive", {true}},
           {"secret-key", {true}},
           {"version", {true}},
           {"field", {true}},
           {"legacy", {false}},
           {"output", {true}}},
          run_sign}},
        {"manifest",
         {k_manifest_help,
          {{"version", {true}},
           {"url", {true}},
           {"signature", {true}},
           {"platform", {true}},
           {"notes", {true}},
           {"pub-date", {true}},
           {"merge", {true}},
           {"output", {true}}},
          run_manifest}},
        {"verify",
         {k_verify_help,
          {{"archive", {true}},
           {"signature", {true}},
           {"pubkey", {true}},
           {"version", {true}},
           {"require-signed-version", {false}}},
          run_verify}},
    };
    auto it = commands.find(command);
    if (it == commands.end()) {
        std::cerr << "orvane-release: unknown command \"" << command << "\"\n\n" << k_overview;
        return 2;
    }
    // parse() sets this before it returns std::nullopt, so the initial 0 is never returned for a
    // failed parse.
    int exit_code = 0;
    // Starts at index 2, past the program name and the command.
    auto args = parse(argc, argv, 2, it->second.options, it->second.help, exit_code);
    if (!args) return exit_code;
    // Checked before the command runs, so "orvane-release pack --help" succeeds although the
    // required options are absent.
    if (args->help) {
        std::cout << it->second.help;
        return 0;
    }
    return it->second.run(*args);
}
