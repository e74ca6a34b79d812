#pragma once
// Test support: real minisign keys and signatures made by Debian's `minisign` at test time, in a private
// temporary directory that disappears with the fixture. Commands run without a shell.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/posix_io.hpp"
#include "standin_process.hpp"
#include "update/download/minisign.hpp"

extern char** environ;

namespace orvane::test {

struct CommandResult {
    int exit_status = -1;  // -1 when the command did not exit normally
    std::string output;    // stdout and stderr together
};

// Runs argv[0] (looked up in PATH) with stdin from `stdin_file`; collects its output.
inline CommandResult run_command(const std::vector<std::string>& argv,
                                 const std::filesystem::path& stdin_file = "/dev/null")
{
    int pipe_fds[2];
    if (!orvane::make_cloexec_pipe(pipe_fds)) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdin_file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    CommandResult result;
    if (rc != 0) {
        close(pipe_fds[0]);
        result.output = "cannot start " + argv[0];
        return result;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) result.output.append(buf, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    return result;
}

inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, std::string_view data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

enum class SignMode { Prehashed, Legacy };

struct KeyPair {
    std::filesystem::path public_file;
    std::filesystem::path secret_file;
    std::string public_text_b64;  // the form the build setting holds

    // The second line of the .pub file, as `minisign -P` takes it.
    std::string public_record_line() const
    {
        std::string text = read_file(public_file);
        auto start = text.find('\n') + 1;
        return text.substr(start, text.find('\n', start) - start);
    }
};

// A new password-less key pair in `dir`, named `name`.
inline KeyPair make_key_pair(const std::filesystem::path& dir, const std::string& name)
{
    KeyPair k{dir / (name + ".pub"), dir / (name + ".key"), {}};
    auto r = run_command({"minisign", "-G", "-W", "-p", k.public_file.string(), "-s", k.secret_file.string()});
    if (r.exit_status != 0) throw std::runtime_error("minisign -G failed: " + r.output);
    k.public_text_b64 = update::encode_base64(read_file(k.public_file));
    return k;
}

// Signs `file` and returns the text of the .minisig file.
inline std::string sign_file(const KeyPair& key, const std::filesystem::path& file, const std::string& trusted_comment,
                             SignMode mode = SignMode::Prehashed)
{
    auto sig_path = file.string() + ".minisig";
    std::vector<std::string> argv{"minisign", "-S",     "-s", key.secret_file.string(), "-m", file.string(),
                                  "-x",       sig_path, "-t", trusted_comment};
    if (mode == SignMode::Legacy) argv.insert(argv.begin() + 2, "-l");
    auto r = run_command(argv);
    if (r.exit_status != 0) throw std::runtime_error("minisign -S failed: " + r.output);
    return read_file(sig_path);
}

// The lines of a minisign file (without their "\n").
inline std::vector<std::string> file_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

inline std::string join_lines(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

}  // namespace orvane::test
