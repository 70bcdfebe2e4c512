// Load and save of a long-lived history: 1,000,000 image ids and 1,000,000 digests, beside
// Python's json.load of the same file.
// Usage: history_bench [folder]   (the file is written there; default: the system temp folder)
// Saving and loading each run in a process of their own, so each peak memory is its own. CPU
// time is printed beside wall time: on a busy machine it is the steadier figure, and the machine's
// load is printed before and after.

#include "big_history.h"
#include "machine.h"
#include "store/history.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using glintridge::DownloadHistory;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kCount = 1000000;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int load_child(const fs::path& file) {
    const double before = peak_mib();
    const double cpu_start = cpu_seconds();
    const auto start = Clock::now();
    const DownloadHistory h = DownloadHistory::load(file);
    std::printf("load: %.3f s wall, %.3f s CPU  (%zu ids, %zu digests, %zu records)\n",
                seconds_since(start), cpu_seconds() - cpu_start, h.image_ids.size(),
                h.file_hashes.size(), h.records.size());
    std::printf("load: peak memory %.1f MiB (%.1f MiB before loading)\n", peak_mib(), before);
    return h.image_ids.size() == kCount && h.file_hashes.size() == kCount ? 0 : 1;
}

int save_child(const fs::path& file) {
    DownloadHistory h = make_big_history(kCount);
    const double before = peak_mib();
    const double cpu_start = cpu_seconds();
    const auto start = Clock::now();
    if (!h.save(file)) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        return 1;
    }
    std::printf("save: %.3f s wall, %.3f s CPU  (%.1f MiB file)\n", seconds_since(start),
                cpu_seconds() - cpu_start, static_cast<double>(fs::file_size(file)) / 1048576.0);
    std::printf("save: peak memory %.1f MiB (%.1f MiB with the history in memory before saving)\n",
                peak_mib(), before);
    return 0;
}

// Runs this program again with `mode` in a process of its own; gives its exit status.
int run_child(const char* self, const char* mode, const fs::path& file) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        execl("/proc/self/exe", self, mode, file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--load") {
        return load_child(argv[2]);
    }
    if (argc == 3 && std::string(argv[1]) == "--save") {
        return save_child(argv[2]);
    }
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const fs::path file = folder / "history_bench.json";

    print_machine_load("before");
    std::printf("history of %zu ids and %zu digests\n", kCount, kCount);
    int failures = run_child(argv[0], "--save", file);
    failures += run_child(argv[0], "--load", file);

    const std::string python =
        "python3 -c 'import json,sys,time; t=time.perf_counter(); "
        "c=time.process_time(); json.load(open(sys.argv[1], "
        "encoding=\"utf-8\")); print(\"python3 json.load: %.3f s wall, "
        "%.3f s CPU, peak memory %.1f MiB\" % (time.perf_counter()-t, time.process_time()-c, "
        "__import__(\"resource\").getrusage(0).ru_maxrss/1024))' '" +
        file.string() + "'";
    std::fflush(stdout);
    failures += std::system(python.c_str()) == 0 ? 0 : 1;
    print_machine_load("after");
    fs::remove(file);
    return failures == 0 ? 0 : 1;
}
