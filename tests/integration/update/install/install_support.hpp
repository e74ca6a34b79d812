#pragma once
// Helpers for installation tests: sandboxes under /tmp, bundles and their GNU tar archives, tree
// snapshots, child processes (optionally in a private mount namespace) and a privileged runner that
// approves by running the command as root.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/build_settings.hpp"
#include "temp_dir.hpp"
#include "update/identity/bundle_identity.hpp"
#include "update/install/install.hpp"

namespace orvane::test {

namespace fs = std::filesystem;

// A fresh directory with apps/, tmp/ and outside/ (holding "victim"); TMPDIR points at tmp/ while it
// lives. Removed with everything in it at the end.
class Sandbox {
public:
    explicit Sandbox(const fs::path& base = "/tmp");
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const fs::path& root() const { return m_root; }
    fs::path apps() const { return m_root / "apps"; }
    fs::path tmp() const { return m_root / "tmp"; }
    fs::path outside() const { return m_root / "outside"; }
    fs::path bundle() const { return apps() / "Orvane.app"; }

private:
    TempDir m_dir;
    fs::path m_root;
    std::string m_old_tmpdir;
    bool m_had_tmpdir = false;
};

// The bundle identifier of this build, which the startup update task checks bundles against.
inline const std::string k_build_bundle_identifier{build::bundle_identifier};

// An Info.plist naming `identifier` and `version` as the build writes it.
std::string info_plist(const std::string& identifier, const std::string& version);

// A bundle tree whose files say `version`: an Info.plist with `identifier`, an executable, a read-only
// file, a read-only folder, a framework with relative symbolic links, and a hard link.
void make_bundle(const fs::path& bundle, const std::string& version,
                 const std::string& identifier = k_build_bundle_identifier);

// `tar` (GNU tar unless another command line is given) + gzip of the directory `dir` (entries start
// with its own name).
std::vector<std::byte> make_archive(const fs::path& dir, const std::string& tar = "tar");

// Archives from make_hostile_archive.py, one per case name, in the order given.
std::vector<std::vector<std::byte>> make_hostile_archives(const std::vector<std::string>& cases,
                                                          const fs::path& outside);

// Type, permission bits and content (or link target) of every path under `root`, by relative path.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const fs::path& root);

// Entries of `dir` whose names start with the installation's temporary prefixes.
std::vector<std::string> leftover_temporaries(const fs::path& dir);

// "ok", or "<kind>|<message>" for a failure.
std::string describe(const Status& status);

std::string kind_name(ErrorKind kind);

struct ChildOutcome {
    int wait_status = 0;
    std::string output;
    bool exited_ok() const;
    bool killed() const;
};

enum class MountNamespace { Shared, Private };

// Runs `body` in a forked child and returns what it returned (via a pipe) and how it ended. With
// MountNamespace::Private the child first enters a mount namespace of its own, so that mounts it makes
// vanish with it.
ChildOutcome run_in_child(const std::function<std::string()>& body, MountNamespace ns = MountNamespace::Shared);

// Runs `command` through /bin/sh -c in `cwd`; returns the wait status.
int run_shell(const std::string& command, const fs::path& cwd = "/");

// Approves by running the command with /bin/sh as the calling user (tests call it as root, or from a
// child as a stand-in for root through a pipe); counts requests.
class ShellRunner : public update::PrivilegedRunner {
public:
    explicit ShellRunner(std::string swap_invocation)
        : m_swap(std::move(swap_invocation))
    {
    }
    std::string swap_invocation() const override { return m_swap; }
    Status run_as_administrator(const std::string& shell_command) override;
    int requests = 0;

private:
    std::string m_swap;
};

// Refuses like a cancelled prompt; counts requests.
class CancellingRunner : public update::PrivilegedRunner {
public:
    std::string swap_invocation() const override { return "/bin/sh -c 'echo failed'"; }
    Status run_as_administrator(const std::string&) override;
    int requests = 0;
};

// The built orvane-exchange helper, quoted for a shell.
std::string exchange_tool_invocation();

// Mounts `type` at `target` (in the caller's mount namespace); throws std::runtime_error on failure.
void mount_or_throw(const std::string& source, const fs::path& target, const std::string& type, unsigned long flags = 0,
                    const std::string& data = "");

}  // namespace orvane::test
