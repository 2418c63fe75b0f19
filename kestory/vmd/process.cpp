/*
 * Runs an external program and collects what it prints. run_process starts the program with
 * posix_spawnp, with stdin read from /dev/null and both stdout and stderr written into an unlinked
 * temporary file. It then waits for the program to end and returns its status with the whole
 * output. check_exit turns a non-zero status into a FileError that carries the last lines of that
 * output, taken by last_lines.
 */
#include "kestory/vmd/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "kestory/core/exceptions.hpp"

extern char** environ;

namespace kestory {

namespace {

// An unlinked temporary file that collects the child's output.
struct OutputCapture {
    OutputCapture() {
        const char* tmp = std::getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvex-XXXXXX";
        fd = ::mkstemp(pattern.data());
        if (fd < 0) throw FileError(pattern + ": cannot create a file for a program's output: " + std::strerror(errno));
        ::unlink(pattern.c_str());
    }
    ~OutputCapture() { ::close(fd); }
    // The child writes through the same file offset, which is left at the end, so the text is read
    // from offset 0.
    std::string text() const {
        std::string out;
        char buf[65536];
        ::lseek(fd, 0, SEEK_SET);
        for (ssize_t got; (got = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(got));
        return out;
    }
    int fd = -1;
};

struct SpawnActions {
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    posix_spawn_file_actions_t actions;
};

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::optional<std::string>& workdir) {
    if (argv.empty()) throw FileError("run_process: no program given");
    OutputCapture capture;
    SpawnActions sa;
    // If /dev/null cannot be opened, the child inherits this process's stdin.
    const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devnull >= 0) posix_spawn_file_actions_adddup2(&sa.actions, devnull, 0);
    posix_spawn_file_actions_adddup2(&sa.actions, capture.fd, 1);
    posix_spawn_file_actions_adddup2(&sa.actions, capture.fd, 2);
    // The directory change happens in the child before exec, so a program path containing a slash
    // is resolved from workdir.
    if (workdir) posix_spawn_file_actions_addchdir_np(&sa.actions, workdir->c_str());

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int err = posix_spawnp(&pid, args[0], &sa.actions, nullptr, args.data(), environ);
    if (devnull >= 0) ::close(devnull);
    // With no workdir, or a bare name, ENOENT means the PATH search failed. Otherwise it may be
    // the workdir or a relative path, which the general error below reports with the directory.
    if (err == ENOENT && (!workdir || argv[0].find('/') == std::string::npos)) {
        throw FileNotFound(argv[0] + ": no such program on PATH");
    }
    if (err != 0) {
        throw FileError(argv[0] + ": cannot be started" + (workdir ? " in " + *workdir : "") + ": " + std::strerror(err));
    }
    int wstatus = 0;
    // A wait interrupted by a signal is retried; any other failure leaves the child unaccounted
    // for.
    while (::waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) throw FileError(argv[0] + ": lost track of the program: " + std::strerror(errno));
    }
    ProcessResult result;
    // A program killed by a signal gets 128 plus the signal number, for example 137 for signal 9.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.output = capture.text();
    return result;
}

std::string last_lines(const std::string& output, int n) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // For example, "a\nb\nc\n" with n = 2 gives "b\nc": getline yields no empty line after a final
    // newline.
    const std::size_t first = lines.size() > static_cast<std::size_t>(n) ? lines.size() - static_cast<std::size_t>(n) : 0;
    std::string out;
    for (std::size_t i = first; i < lines.size(); ++i) out += (i > first ? "\n" : "") + lines[i];
    return out;
}

void check_exit(const ProcessResult& result, const std::string& program, const std::string& doing) {
    if (result.status == 0) return;
    const std::string tail = last_lines(result.output);
    // An empty tail says "(no output)" instead of ending the message with a colon.
    throw FileError(program + " exited with status " + std::to_string(result.status) + " while " + doing +
                    (tail.empty() ? std::string(" (no output)") : ":\n" + tail));
}

}  // namespace kestory
