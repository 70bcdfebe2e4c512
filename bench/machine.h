#pragma once

// What every benchmark prints beside its figures: the machine's load, and the process's peak
// memory.

#include <sys/resource.h>

#include <cstdio>

// "machine load <when>: " and /proc/loadavg's line.
inline void print_machine_load(const char* when) {
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    char text[128] = "?\n";
    if (f != nullptr) {
        if (std::fgets(text, sizeof text, f) == nullptr) {
            text[0] = '\0';
        }
        std::fclose(f);
    }
    std::printf("machine load %s: %s", when, text);
}

// The most resident memory this process has had, in MiB.
inline double peak_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}
