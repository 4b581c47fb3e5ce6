/*
 * Runs a program as a child process and collects what it writes. runProcess finds the program on
 * PATH, builds the environment and opens close-on-exec pipes: standard output, standard error
 * unless merged into output, standard input or /dev/null, and a failure pipe. It then forks, and
 * execChild moves those pipes onto descriptors 0-3 and execs. The parent reads the failure pipe to
 * learn whether exec happened, polls output and error while feeding input until a deadline, kills
 * the child on timeout and reaps it. Fd owns each descriptor, so every early return closes
 * whatever was opened.
 */
#include "platform/foundation/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string_view>

#include "platform/foundation/Paths.h"

// The current environment, copied by environmentWith before the extra entries are merged in.
extern char** environ;

namespace foundation {

namespace {

// Owns one descriptor, with -1 meaning none; reset and the destructor close it. It cannot be
// copied, so no descriptor is closed twice.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Both ends are close-on-exec, so the child keeps only what execChild puts on 0-3. On failure the
// Fds are left unchanged and errno stays set for the caller's message.
bool makePipe(Fd& readEnd, Fd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return true;
}

// Needs both a regular file and execute permission, so a directory named like the program on PATH
// is passed over.
bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// argv[0] as a path (when it holds a slash) or the first executable of that name on PATH.
std::string resolveProgram(const std::string& program, std::string& error) {
    if (program.empty()) {
        error = "no program given";
        return {};
    }
    // A path with a slash is returned unchecked; a missing file is reported later by exec through
    // the failure pipe.
    if (program.find('/') != std::string::npos) return program;
    std::string path = paths::env("PATH", "/usr/local/bin:/usr/bin:/bin");
    size_t start = 0;
    for (;;) {
        size_t end = path.find(':', start);
        std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty PATH entry means the current directory: with PATH "/bin::/usr/bin", "./prog" is
        // the second candidate tried.
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + program;
        if (isExecutableFile(candidate)) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    error = program + ": command not found";
    return {};
}

// The pointers point into `strings`, which must outlive them and not be resized. The trailing null
// ends the list, as execve requires.
std::vector<char*> cStrings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Only async-signal-safe calls between fork and exec, and the descriptor and folder calls made
// as plain system calls: a library preloaded into this process may wrap close(), write() or
// chdir() under a lock that another thread held at the fork, and the child would wait on it for
// ever. Failure is reported through errorFd.
[[noreturn]] void execChild(int stdinFd, int stdoutFd, int stderrFd, int errorFd, const char* program,
                            char* const* argv, char* const* envp, const char* workingDirectory) {
    // Sends the stage and errno as two ints: 1 for descriptor setup, 2 for the working directory,
    // 3 for execve. The parent reads exactly that pair.
    auto fail = [&](int stage) {
        int payload[2] = {stage, errno};
        (void)::syscall(SYS_write, errorFd, payload, sizeof payload);
        ::_exit(127);
    };
    // The child inherits the forking thread's signal mask and an ignored SIGPIPE, and both survive
    // exec. Clearing the mask and restoring SIGPIPE's default gives the program a normal start.
    sigset_t all;
    ::sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);

    // The sources may sit on 0-3 themselves when the parent runs with closed standard
    // descriptors: lift them out of the way first.
    int lifted[4] = {stdinFd, stdoutFd, stderrFd, errorFd};
    for (int& fd : lifted) {
        // Copies land at 10 or above, clear of 0-3, so dup3 onto 0-3 cannot overwrite a source
        // that is still needed.
        long moved = ::syscall(SYS_fcntl, fd, F_DUPFD_CLOEXEC, 10);
        if (moved < 0) ::_exit(127);
        fd = static_cast<int>(moved);
    }
    errorFd = lifted[3];
    // dup3 with no flags leaves 0-2 without close-on-exec, so they survive exec. With merged
    // error, the lifted output and error copies are the same pipe.
    for (int target = 0; target < 3; ++target) {
        if (::syscall(SYS_dup3, lifted[target], target, 0) < 0) fail(1);
    }
    // The error pipe goes to 3 so that every other descriptor above it can be closed.
    if (::syscall(SYS_dup3, errorFd, 3, O_CLOEXEC) < 0) fail(1);
    errorFd = 3;
    // close_range closes everything from 4 upward. Where it fails, the loop closes one descriptor
    // at a time, stopping at 65536 when the limit is unknown or larger.
    if (::syscall(SYS_close_range, 4u, UINT_MAX, 0u) != 0) {
        long max = ::sysconf(_SC_OPEN_MAX);
        if (max < 0 || max > 65536) max = 65536;
        for (long fd = 4; fd < max; ++fd) ::syscall(SYS_close, fd);
    }
    // The directory change comes after the descriptors are set, so its failure can still be
    // reported.
    if (workingDirectory && ::syscall(SYS_chdir, workingDirectory) != 0) fail(2);
    ::execve(program, argv, envp);
    fail(3);
    ::_exit(127);
}

// Reads until the descriptor would block. `open` becomes false on end of file or on an error other
// than EINTR or EAGAIN, and the poll loop then stops watching it.
void appendAvailable(int fd, std::string& out, bool& open) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) open = false;
        else if (errno == EINTR) continue;
        else if (errno != EAGAIN && errno != EWOULDBLOCK) open = false;
        return;
    }
}

// SIGPIPE is blocked on this thread while writing to the child, and a SIGPIPE raised by a
// write to a child that has stopped reading is consumed, so it never reaches the process.
class SigpipeGuard {
public:
    // Records whether a SIGPIPE was already pending, so that the destructor does not consume a
    // signal these writes did not raise.
    SigpipeGuard() {
        sigset_t pipeSet;
        ::sigemptyset(&pipeSet);
        ::sigaddset(&pipeSet, SIGPIPE);
        sigset_t pending;
        ::sigpending(&pending);
        wasPending_ = ::sigismember(&pending, SIGPIPE) == 1;
        ::pthread_sigmask(SIG_BLOCK, &pipeSet, &old_);
    }
    ~SigpipeGuard() {
        if (!wasPending_) {
            sigset_t pipeSet;
            ::sigemptyset(&pipeSet);
            ::sigaddset(&pipeSet, SIGPIPE);
            timespec zero{0, 0};
            // With a zero timeout, each call takes one pending SIGPIPE without waiting and returns
            // -1 once none is left.
            while (::sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }

private:
    sigset_t old_{};
    bool wasPending_ = false;
};

}  // namespace

// Entries without '=' or with an empty name are skipped. The name is matched with its '=', so
// "LANG=C" replaces "LANG=en" but not "LANGUAGE=x". Only the first match is replaced; otherwise
// the entry is appended.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    for (const std::string& entry : extra) {
        size_t eq = entry.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        std::string_view name(entry.data(), eq + 1);
        bool replaced = false;
        for (std::string& existing : env) {
            if (existing.compare(0, name.size(), name) == 0) {
                existing = entry;
                replaced = true;
                break;
            }
        }
        if (!replaced) env.push_back(entry);
    }
    return env;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult result;
    if (argv.empty()) {
        result.error = "no program given";
        return result;
    }
    std::string program = resolveProgram(argv[0], result.error);
    if (program.empty()) {
        // An empty argv[0] fails as "no program given", not as a missing program.
        result.programNotFound = !argv[0].empty();
        return result;
    }

    // A copy, because cStrings needs mutable strings, and both must outlive the fork.
    std::vector<std::string> args(argv);
    std::vector<std::string> env = environmentWith(options.extraEnvironment);
    std::vector<char*> cArgs = cStrings(args);
    std::vector<char*> cEnv = cStrings(env);
    const char* workDir = options.workingDirectory ? options.workingDirectory->c_str() : nullptr;

    Fd inRead, inWrite, outRead, outWrite, errRead, errWrite, failRead, failWrite;
    bool pipesOk = makePipe(outRead, outWrite) && makePipe(failRead, failWrite);
    if (pipesOk && !options.mergeStandardError) pipesOk = makePipe(errRead, errWrite);
    if (pipesOk) {
        if (options.standardInput) {
            pipesOk = makePipe(inRead, inWrite);
        } else {
            inRead.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            pipesOk = inRead.get() >= 0;
        }
    }
    if (!pipesOk) {
        result.error = std::string("cannot create pipes: ") + std::strerror(errno);
        return result;
    }

    // With merged error, the child's descriptors 1 and 2 both point at the output pipe.
    int childErr = options.mergeStandardError ? outWrite.get() : errWrite.get();
    pid_t pid = ::fork();
    if (pid < 0) {
        result.error = std::string("cannot start ") + argv[0] + ": " + std::strerror(errno);
        return result;
    }
    if (pid == 0) {
        execChild(inRead.get(), outWrite.get(), childErr, failWrite.get(), program.c_str(), cArgs.data(),
                  cEnv.data(), workDir);
    }

    // The parent must close the child's ends. Otherwise reading output never sees end of file, and
    // the failure read below would block even after a successful exec.
    inRead.reset();
    outWrite.reset();
    errWrite.reset();
    failWrite.reset();

    // Did exec succeed? The error pipe closes on exec, or carries the failure.
    int failure[2] = {0, 0};
    ssize_t got;
    do {
        got = ::read(failRead.get(), failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    // A full pair means exec failed. A read of zero means exec closed the pipe. The failed child
    // has already written its report, so it is reaped here.
    if (got == static_cast<ssize_t>(sizeof failure)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        const char* stage = failure[0] == 2 ? "cannot enter working directory" : "cannot start";
        result.error = std::string(stage) + " (" + argv[0] + "): " + std::strerror(failure[1]);
        // ENOENT while entering the working directory is not a missing program.
        result.programNotFound = failure[0] != 2 && failure[1] == ENOENT;
        return result;
    }
    result.launched = true;

    // Non-blocking, so one large read or write cannot stall the loop while the other pipes fill.
    for (Fd* fd : {&inWrite, &outRead, &errRead}) {
        if (fd->get() >= 0) ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);
    }

    using Clock = std::chrono::steady_clock;
    const bool hasTimeout = options.timeoutMs > 0;
    const Clock::time_point deadline =
        hasTimeout ? Clock::now() + std::chrono::milliseconds(options.timeoutMs) : Clock::time_point::max();

    std::string_view input = options.standardInput ? std::string_view(*options.standardInput) : std::string_view();
    size_t written = 0;
    // Empty input closes the pipe at once, so the child sees end of file on its first read.
    if (inWrite.get() >= 0 && input.empty()) inWrite.reset();
    bool outOpen = true;
    bool errOpen = errRead.get() >= 0;
    bool killed = false;
    {
        SigpipeGuard guard;
        while (outOpen || errOpen || inWrite.get() >= 0) {
            pollfd fds[3];
            nfds_t count = 0;
            int outIndex = -1, errIndex = -1, inIndex = -1;
            if (outOpen) {
                outIndex = static_cast<int>(count);
                fds[count++] = {outRead.get(), POLLIN, 0};
            }
            if (errOpen) {
                errIndex = static_cast<int>(count);
                fds[count++] = {errRead.get(), POLLIN, 0};
            }
            if (inWrite.get() >= 0) {
                inIndex = static_cast<int>(count);
                fds[count++] = {inWrite.get(), POLLOUT, 0};
            }
            int waitMs = -1;
            if (hasTimeout) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0) {
                    ::kill(pid, SIGKILL);
                    killed = true;
                    break;
                }
                // The remainder is truncated to whole milliseconds; the extra millisecond keeps
                // poll from waking just before the deadline and looping again. For example, 5 ms
                // left gives a 6 ms wait.
                waitMs = left > INT_MAX ? INT_MAX : static_cast<int>(left) + 1;
            }
            int ready = ::poll(fds, count, waitMs);
            if (ready < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // A hang-up also sets revents. The read then returns zero and marks the stream closed.
            if (outIndex >= 0 && fds[outIndex].revents) appendAvailable(outRead.get(), result.standardOutput, outOpen);
            if (errIndex >= 0 && fds[errIndex].revents) appendAvailable(errRead.get(), result.standardError, errOpen);
            if (inIndex >= 0 && fds[inIndex].revents) {
                if (fds[inIndex].revents & (POLLERR | POLLHUP)) {
                    inWrite.reset();  // the child closed its input
                } else {
                    ssize_t n = ::write(inWrite.get(), input.data() + written, input.size() - written);
                    if (n > 0) written += static_cast<size_t>(n);
                    else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) inWrite.reset();
                    // When all input is written, closing the pipe gives the child end of file.
                    if (written >= input.size()) inWrite.reset();
                }
            }
        }
    }
    // After a timeout or a failed poll the loop is left early, so the remaining descriptors are
    // closed here.
    inWrite.reset();
    outRead.reset();
    errRead.reset();

    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    result.timedOut = killed;
    if (waited == pid) {
        // A child ended by a signal reports 128 plus its number, so a SIGKILL after a timeout
        // gives 137.
        if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
        else if (WIFSIGNALED(status)) result.exitStatus = 128 + WTERMSIG(status);
    }
    return result;
}

}  // namespace foundation
