// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up: the client's process from exec to the moment both its windows (the debug window and
// the login dialog) have painted, against a bare Qt Widgets program showing two windows, both
// offscreen and both ended by the same hook. The two alternate, run after run, so a busy
// moment of the machine falls on both; the figures are the medians of wall time and of the
// peak resident memory the kernel reports for each child.
#include "ui/app/modMainExitWhenShown.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Spawns the two programs as child processes, times each until it has ended and turns the samples
// into two ratios held against fixed targets. RunOnce yields one Sample per child, BM_Startup
// gathers them in pairs and leaves medians and minima in the file-level figures, and main prints
// from there once the benchmark library has finished. The ran flag links the two: it is set only
// after figures is filled, and main checks it before dividing.
extern char** environ;

namespace {

constexpr int RUNS = 25;
constexpr int WARM_UP = 3;
constexpr double TIME_TARGET = 1.3;
constexpr double MEMORY_TARGET = 1.5;
constexpr int TIMEOUT_MS = 20000;

struct Sample
{
    double ms = 0;
    double maxRssMb = 0;
    // Stays false on the early returns of RunOnce, so a sample counts only when the child exited
    // by itself with code 0.
    bool ok = false;
};

// The children's profile: never the user's, whose client may be running (a second start on it
// ends at once) and whose files a start would touch.
class TemporaryProfile
{
public:
    TemporaryProfile()
    {
        std::string pattern = std::filesystem::temp_directory_path() / "startup-bench.XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~TemporaryProfile()
    {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    TemporaryProfile(const TemporaryProfile&) = delete;
    TemporaryProfile& operator=(const TemporaryProfile&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

constexpr const char* PROFILE_VARIABLES[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                                             "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};

bool SetByUs(const std::string& entry)
{
    for (const char* variable : PROFILE_VARIABLES) {
        if (entry.rfind(std::string(variable) + "=", 0) == 0) {
            return true;
        }
    }
    return entry.rfind("QT_QPA_PLATFORM=", 0) == 0 ||
           entry.rfind(std::string(EXIT_WHEN_SHOWN_VARIABLE) + "=", 0) == 0;
}

std::vector<std::string> ChildEnvironment()
{
    static const TemporaryProfile profile;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (!SetByUs(entry)) {
            env.push_back(entry);
        }
    }
    for (const char* variable : PROFILE_VARIABLES) {
        env.push_back(std::string(variable) + "=" + profile.Path());
    }
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back(std::string(EXIT_WHEN_SHOWN_VARIABLE) + "=1");
    return env;
}

Sample RunOnce(const char* program)
{
    // Built once and kept until the process ends: envp holds bare pointers into these strings, and
    // the copying stays outside the timed span.
    static const std::vector<std::string> env = ChildEnvironment();
    std::vector<char*> envp;
    for (const std::string& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    Sample sample;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so the message is made from that and not from
    // errno.
    if (spawned != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", program, std::strerror(spawned));
        return sample;
    }
    int status = 0;
    rusage usage{};
    for (;;) {
        // WNOHANG makes wait4 return 0 while the child still runs, which lets the loop watch the
        // timeout. Unlike waitpid, it also fills in the resource usage of this one child.
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) {
            break;
        }
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(TIMEOUT_MS)) {
            kill(pid, SIGKILL);
            // A blocking wait after the kill reaps the child, so no zombie stays behind.
            wait4(pid, &status, 0, &usage);
            std::fprintf(stderr, "%s did not end after showing its windows\n", program);
            return sample;
        }
        usleep(200);
    }
    sample.ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Linux gives ru_maxrss in KiB, so 51200 becomes 50.
    sample.maxRssMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    sample.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!sample.ok) {
        // This is the raw wait status, not the exit code: on Linux a child that exits with 1 shows
        // as 256.
        std::fprintf(stderr, "%s ended with status %d\n", program, status);
    }
    return sample;
}

double Median(std::vector<double> values)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // With the 25 values of a full run this is the 13th in order; an even count such as 1, 2, 4, 9
    // gives 3.
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

struct Figures
{
    double baseMs = 0, clientMs = 0, baseMb = 0, clientMb = 0;
    double baseMinMs = 0, clientMinMs = 0;
};
Figures figures;
bool ran = false;

void BM_Startup(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<double> baseMs, clientMs, baseMb, clientMb;
        for (int i = 0; i < WARM_UP + RUNS; ++i) {
            const Sample base = RunOnce(STARTUP_BASELINE_PATH);
            const Sample client = RunOnce(QUILVANE_ICQ_PATH);
            // One failed child ends the whole benchmark: ran stays false and main returns 1
            // without printing ratios.
            if (!base.ok || !client.ok) {
                state.SkipWithError("a program did not start and end cleanly");
                return;
            }
            if (i < WARM_UP) {
                continue; // the first runs fill the file cache
            }
            baseMs.push_back(base.ms);
            clientMs.push_back(client.ms);
            baseMb.push_back(base.maxRssMb);
            clientMb.push_back(client.maxRssMb);
        }
        figures.baseMs = Median(baseMs);
        figures.clientMs = Median(clientMs);
        figures.baseMb = Median(baseMb);
        figures.clientMb = Median(clientMb);
        // min_element needs a non-empty vector to be dereferenced; RUNS is positive and a failed
        // pair has already returned.
        figures.baseMinMs = *std::min_element(baseMs.begin(), baseMs.end());
        figures.clientMinMs = *std::min_element(clientMs.begin(), clientMs.end());
        // UseManualTime takes this value, in seconds, as the time of the single iteration, so the
        // library reports the client's median and not the length of all 56 child runs.
        state.SetIterationTime(figures.clientMs / 1000.0);
    }
    ran = true;
    state.counters["client_ms"] = figures.clientMs;
    state.counters["bare_ms"] = figures.baseMs;
    state.counters["client_MB"] = figures.clientMb;
    state.counters["bare_MB"] = figures.baseMb;
}

BENCHMARK(BM_Startup)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!ran) {
        return 1;
    }
    const double time = figures.clientMs / figures.baseMs;
    const double memory = figures.clientMb / figures.baseMb;
    std::printf("\nmedian of %d runs each: client %.1f ms (fastest %.1f), %.1f MB; bare Qt %.1f ms "
                "(fastest %.1f), %.1f MB\n",
                RUNS, figures.clientMs, figures.clientMinMs, figures.clientMb, figures.baseMs,
                figures.baseMinMs, figures.baseMb);
    std::printf("@row|4|start-up to both windows shown, time|%.2fx the bare program (%.1f ms vs "
                "%.1f ms)|<= %.1fx|%s\n",
                time, figures.clientMs, figures.baseMs, TIME_TARGET,
                time <= TIME_TARGET ? "met" : "MISSED");
    std::printf("@row|4|start-up to both windows shown, memory|%.2fx the bare program (%.1f MB "
                "vs %.1f MB)|<= %.1fx|%s\n",
                memory, figures.clientMb, figures.baseMb, MEMORY_TARGET,
                memory <= MEMORY_TARGET ? "met" : "MISSED");
    // A missed target shows only in the printed rows; the exit code is still 0.
    return 0;
}
