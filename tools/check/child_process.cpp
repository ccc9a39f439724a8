/*
 * Starts this same program again as a child with the given arguments, waits for it up to a time
 * limit, and describes how it ended: not started, timed out, crashed or exited with a code. On
 * Windows the command line is quoted by hand, and prepareChildProcess turns off the child's crash
 * dialogs. On POSIX the child is forked, takes the extra environment and may be started through a
 * launcher command.
 */
#include "tools/check/child_process.h"

#include <chrono>
#include <cstdio>
#include <thread>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace ffglcheck {

#if defined(_WIN32)

namespace {

std::string quote(const std::string& arg) {
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') out.append(backslashes * 2 + 1, '\\');
        else out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

// An unhandled structured exception ends the process with the exception code as its exit code,
// which runSelf then reads as a crash.
LONG WINAPI exitOnException(EXCEPTION_POINTERS* info) {
    ExitProcess(static_cast<UINT>(info->ExceptionRecord->ExceptionCode));
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void prepareChildProcess() {
    // No system error boxes or crash dialogs, so a crashing child never waits for someone to
    // click.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(exitOnException);
}

// The environment list is not used on Windows.
ChildEnd runSelf(const std::vector<std::string>& arguments, double timeoutSeconds,
                 const std::vector<std::pair<std::string, std::string>>&) {
    ChildEnd end;
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string line = quote(self);
    for (const std::string& a : arguments) line += " " + quote(a);
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // CreateProcessA may write into its command line, so it gets a NUL-terminated copy.
    std::vector<char> writable(line.begin(), line.end());
    writable.push_back('\0');
    if (!CreateProcessA(self, writable.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        end.how = "could not start (error " + std::to_string(GetLastError()) + ")";
        return end;
    }
    end.started = true;
    // The limit is in milliseconds; after a timeout the child is killed and waited for, so it has
    // fully ended before its handles close.
    const DWORD waited = WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeoutSeconds * 1000.0));
    if (waited == WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
        end.timedOut = true;
        end.how = "timed out after " + std::to_string(static_cast<int>(timeoutSeconds)) + " s";
    } else {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        end.exitCode = static_cast<int>(code);
        // Exit codes with 0xC in the top four bits carry NTSTATUS error severity, as exception
        // codes do, so they count as a crash.
        if ((code & 0xF0000000u) == 0xC0000000u) {
            char text[64];
            std::snprintf(text, sizeof(text), "exception 0x%08lX", static_cast<unsigned long>(code));
            end.crashed = true;
            end.how = text;
        } else {
            end.how = "exit code " + std::to_string(code);
        }
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return end;
}

#else

void prepareChildProcess() {}

ChildEnd runSelf(const std::vector<std::string>& arguments, double timeoutSeconds,
                 const std::vector<std::pair<std::string, std::string>>& env) {
    ChildEnd end;
    std::vector<std::string> all = {"/proc/self/exe"};
    char self[4096] = {};
    // readlink does not terminate the text, so its length builds the string; on failure the /proc
    // link itself stays as the program path.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n > 0) all[0] = std::string(self, static_cast<std::size_t>(n));
    all.insert(all.end(), arguments.begin(), arguments.end());
    // Under a user-mode emulator with no binfmt registration (qemu-aarch64
    // running the aarch64 checker on an x86_64 machine) the kernel cannot
    // start this program by itself: FFGL_CHECK_LAUNCHER names the command
    // that starts it, words split at spaces ("qemu-aarch64 -L /sysroot").
    if (const char* launcher = std::getenv("FFGL_CHECK_LAUNCHER")) {
        std::vector<std::string> words;
        std::string word;
        for (const char* c = launcher;; ++c) {
            if (*c == ' ' || *c == '\0') {
                if (!word.empty()) words.push_back(word);
                word.clear();
                if (*c == '\0') break;
            } else {
                word += *c;
            }
        }
        // The launcher's words go before the program path, so execvp runs the launcher with the
        // program as its argument.
        if (!words.empty()) all.insert(all.begin(), words.begin(), words.end());
    }
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Flushed before fork, because output still buffered would otherwise be written by both
    // processes.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        end.how = "could not start (fork failed)";
        return end;
    }
    if (pid == 0) {
        // The extra variables are set only in the child; if exec fails, the child leaves with 127
        // through _exit, skipping exit handlers, and the parent sees an ordinary exit code 127.
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    end.started = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    int status = 0;
    while (true) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            end.timedOut = true;
            end.how = "timed out after " + std::to_string(static_cast<int>(timeoutSeconds)) + " s";
            return end;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFSIGNALED(status)) {
        end.crashed = true;
        // A child killed by a signal reports 128 plus the signal number, as shells do: SIGSEGV,
        // which is 11, gives 139.
        end.exitCode = 128 + WTERMSIG(status);
        end.how = "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    } else {
        end.exitCode = WEXITSTATUS(status);
        end.how = "exit code " + std::to_string(end.exitCode);
    }
    return end;
}

#endif

}  // namespace ffglcheck
