/*
 * Builds the surroundings in which installation tests run and turns their results into plain
 * values that can be compared. A Sandbox supplies the directories and points TMPDIR into them,
 * make_bundle and the archive makers fill them, and snapshot, leftover_temporaries and describe
 * report what an installation left behind. Child processes carry the shell commands as well as
 * test bodies that may be killed or need mounts of their own. TMPDIR belongs to the whole process,
 * so sandboxes that overlap must end in the reverse order of their creation. Most setup failures
 * are thrown as exceptions.
 */
#include "install_support.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "update/install/privileged_command.hpp"

namespace orvane::test {

namespace {

// The mode is set after the text is written and the stream closed, so a file can end up read-only,
// as sealed.txt does with 0444. Missing parent directories are created.
void write_file(const fs::path& path, const std::string& text, fs::perms mode)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

// Reads in binary and returns the bytes unchanged. A file that cannot be opened gives an empty
// vector.
std::vector<std::byte> read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> out(text.size());
    std::memcpy(out.data(), text.data(), text.size());
    return out;
}

// Takes a raw wait status as run_shell returns it, not an exit code. Death by a signal counts as
// failure too, and WEXITSTATUS has meaning only once WIFEXITED holds.
void check(int status, const std::string& what)
{
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(what + " failed");
}

}  // namespace

Sandbox::Sandbox(const fs::path& base)
    : m_dir("orvane-install-test", base)
    , m_root(m_dir.path())
{
    fs::permissions(m_root, fs::perms(0755));
    fs::create_directories(apps());
    fs::create_directories(tmp());
    fs::create_directories(outside());
    write_file(outside() / "victim", "original", fs::perms(0644));
    // The old value is copied before the setenv below, which may invalidate the pointer from
    // getenv. The separate flag keeps an empty TMPDIR apart from an unset one, so the destructor
    // restores either exactly.
    if (const char* old = std::getenv("TMPDIR")) {
        m_had_tmpdir = true;
        m_old_tmpdir = old;
    }
    ::setenv("TMPDIR", tmp().c_str(), 1);
}

// The body runs before the members are destroyed, so TMPDIR no longer points into the directory
// when m_dir goes.
Sandbox::~Sandbox()
{
    if (m_had_tmpdir)
        ::setenv("TMPDIR", m_old_tmpdir.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

// The values go into the XML unescaped, so they must not contain characters such as & or <.
std::string info_plist(const std::string& identifier, const std::string& version)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "  <key>CFBundleIdentifier</key>\n  <string>" +
           identifier +
           "</string>\n"
           "  <key>CFBundleShortVersionString</key>\n  <string>" +
           version + "</string>\n</dict>\n</plist>\n";
}

// Gives the bundle one of each thing an unpacker has to keep: an executable, a read-only file,
// symbolic links, a hard link and a directory without write permission. The version is written
// into the file contents, so two versions differ in their snapshots. The links must not exist yet,
// or their creation throws.
void make_bundle(const fs::path& bundle, const std::string& version, const std::string& identifier)
{
    const fs::path contents = bundle / "Contents";
    write_file(contents / "Info.plist", info_plist(identifier, version), fs::perms(0644));
    write_file(contents / "MacOS" / "Orvane", "#!/bin/sh\necho " + version + "\n", fs::perms(0755));
    write_file(contents / "Resources" / "app.txt", "resources of " + version + "\n", fs::perms(0644));
    write_file(contents / "Resources" / "sealed.txt", "read-only " + version + "\n", fs::perms(0444));
    const fs::path framework = contents / "Frameworks" / "Lib.framework";
    write_file(framework / "Versions" / "A" / "Lib", "library " + version + "\n", fs::perms(0755));
    // Both links are relative and chained: Lib leads to Versions/Current/Lib, and through Current
    // to Versions/A/Lib. They still resolve after the bundle is moved.
    fs::create_directory_symlink("A", framework / "Versions" / "Current");
    fs::create_symlink("Versions/Current/Lib", framework / "Lib");
    fs::create_hard_link(contents / "Resources" / "app.txt", contents / "Resources" / "app-link.txt");
    write_file(contents / "Locked" / "inside.txt", version + "\n", fs::perms(0644));
    // Must come after inside.txt is written. An ordinary user cannot add or delete entries in a
    // 0555 directory, so callers restore 0755 before they remove the tree.
    fs::permissions(contents / "Locked", fs::perms(0555));
    fs::permissions(bundle, fs::perms(0755));
}

// Packs from the parent directory, so the entries start with the folder's own name, such as
// Orvane.app/. `tar` goes into the command unquoted and may therefore carry options; the paths are
// quoted. The archive is written beside `dir` for a moment and removed after reading.
std::vector<std::byte> make_archive(const fs::path& dir, const std::string& tar)
{
    const fs::path out = dir.parent_path() / (dir.filename().string() + ".tar.gz");
    check(run_shell(tar + " -C " + update::shell_quote(dir.parent_path().string()) + " -cf - " +
                    update::shell_quote(dir.filename().string()) + " | gzip -c > " + update::shell_quote(out.string())),
          "tar | gzip");
    auto bytes = read_bytes(out);
    fs::remove(out);
    return bytes;
}

// Returns the archives in the order of `cases`. Each name must be one the script knows, since
// <name>.tar.gz is read back from the output folder.
std::vector<std::vector<std::byte>> make_hostile_archives(const std::vector<std::string>& cases,
                                                          const fs::path& outside)
{
    const fs::path outdir = outside.parent_path() / "hostile";
    fs::create_directories(outdir);
    const std::string script =
        std::string(ORVANE_SOURCE_DIR) + "/tests/integration/update/install/make_hostile_archive.py";
    std::string command = "python3 " + update::shell_quote(script) + " " + update::shell_quote(outdir.string()) + " " +
                          update::shell_quote(outside.string());
    for (const auto& c : cases) command += " " + update::shell_quote(c);
    check(run_shell(command), "make_hostile_archive.py");
    std::vector<std::vector<std::byte>> out;
    for (const auto& c : cases) out.push_back(read_bytes(outdir / (c + ".tar.gz")));
    fs::remove_all(outdir);
    return out;
}

// Maps each relative path to its mode, kind and content, so two equal snapshots mean an unchanged
// tree in those respects. Owners, times and hard links are not recorded. With the error_code
// overloads, a root that cannot be opened gives an empty map.
Snapshot snapshot(const fs::path& root)
{
    Snapshot out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path& p = it->path();
        struct stat st{};
        // lstat describes a link itself. With stat a link would be listed as its target, and a
        // dangling one would be skipped.
        if (::lstat(p.c_str(), &st) != 0) continue;
        std::ostringstream line;
        // The mask keeps the permission bits along with setuid, setgid and sticky. A file with
        // mode 0644 and the text "original" becomes "644 file original".
        line << std::oct << (st.st_mode & 07777) << ' ';
        if (S_ISLNK(st.st_mode)) {
            line << "link " << fs::read_symlink(p).string();
        } else if (S_ISDIR(st.st_mode)) {
            line << "dir";
        } else if (S_ISREG(st.st_mode)) {
            std::ifstream in(p, std::ios::binary);
            line << "file " << std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        } else {
            line << "other";
        }
        // Lexical: fs::relative would resolve the links and file a link under its target's name.
        out[p.lexically_relative(root).string()] = line.str();
    }
    return out;
}

// Looks only at the top level of `dir`, and only for the "orvane-update-" prefix. A directory that
// cannot be read counts as having none.
std::vector<std::string> leftover_temporaries(const fs::path& dir)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("orvane-update-")) out.push_back(name);
    }
    return out;
}

std::string kind_name(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::Io: return "Io";
    case ErrorKind::PermissionDenied: return "PermissionDenied";
    case ErrorKind::Archive: return "Archive";
    case ErrorKind::Config: return "Config";
    case ErrorKind::Stopped: return "Stopped";
    default: return "Other(" + std::to_string(static_cast<int>(kind)) + ")";
    }
}

// Gives "ok" or the kind and message joined by a bar, such as "Stopped|the installation was
// stopped", so one string comparison covers both.
std::string describe(const Status& status)
{
    if (status) return "ok";
    return kind_name(status.error().kind) + "|" + status.error().message;
}

bool ChildOutcome::exited_ok() const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }
bool ChildOutcome::killed() const { return WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGKILL; }

// Runs `body` in a forked child and brings its string back through a pipe. An exception becomes
// output starting with "exception: ", and the child still exits with 0, so callers have to look at
// the output as well as at the status.
ChildOutcome run_in_child(const std::function<std::string()>& body, MountNamespace ns)
{
    int fds[2];
    // Close-on-exec keeps programs started by `body` from inheriting the write end. One that
    // outlived the child would hold the pipe open and the parent's read would not end.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(fds[0]);
        std::string result;
        try {
            if (ns == MountNamespace::Private) {
                if (::unshare(CLONE_NEWNS) != 0) throw std::runtime_error("unshare(CLONE_NEWNS) failed");
                // A new namespace starts with the propagation settings of the old one. Making the
                // whole tree private keeps mounts made in the child from spreading back to the
                // host.
                if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                    throw std::runtime_error("making / private failed");
            }
            result = body();
        } catch (const std::exception& e) {
            result = std::string("exception: ") + e.what();
        }
        std::size_t at = 0;
        while (at < result.size()) {
            // write may take fewer bytes than offered, so the loop goes on from where it stopped.
            ssize_t n = ::write(fds[1], result.data() + at, result.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    // The pipe is read to its end before the wait. Waiting first could hang: a child with more
    // output than the pipe holds would block in write and never exit.
    ChildOutcome outcome;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) outcome.output.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ::waitpid(pid, &outcome.wait_status, 0);
    return outcome;
}

// Returns the raw wait status, to be read with WIFEXITED and WEXITSTATUS. Exit code 126 means the
// directory could not be entered, 127 that the shell could not be started.
int run_shell(const std::string& command, const fs::path& cwd)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// Stands in for the administrator prompt by running the command with the test's own rights.
// `requests` counts the attempts, including those that fail.
Status ShellRunner::run_as_administrator(const std::string& shell_command)
{
    ++requests;
    int status = run_shell(shell_command);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    return fail(ErrorKind::PermissionDenied, "command failed");
}

// Acts as a user who dismisses the prompt: the command is not run, but the request is counted.
Status CancellingRunner::run_as_administrator(const std::string&)
{
    ++requests;
    return fail(ErrorKind::PermissionDenied, "User canceled.");
}

std::string exchange_tool_invocation() { return update::shell_quote(ORVANE_EXCHANGE_TOOL); }

// An empty type or data is passed to mount as a null pointer, as fits bind mounts and remounts,
// where the type is ignored.
void mount_or_throw(const std::string& source, const fs::path& target, const std::string& type, unsigned long flags,
                    const std::string& data)
{
    if (::mount(source.c_str(), target.c_str(), type.empty() ? nullptr : type.c_str(), flags,
                data.empty() ? nullptr : data.c_str()) != 0)
        throw std::runtime_error("mount " + type + " at " + target.string() + ": " + std::strerror(errno));
}

}  // namespace orvane::test
