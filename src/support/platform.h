#pragma once

#include <filesystem>
#include <optional>

namespace glintridge {

// Full path of the running executable, or nothing when the system cannot tell.
std::optional<std::filesystem::path> executable_path();

// An environment variable read as a path (wide on Windows, so a Hangul user name survives), or
// nothing when it is not set.
std::optional<std::filesystem::path> environment_path(const char* name);

// Takes a variable out of this process's environment, so no library started later reads it.
void remove_environment(const char* name);

// This process's id, and whether a process with the given id is still running.
unsigned long current_process_id();
bool process_running(unsigned long id);

}  // namespace glintridge
