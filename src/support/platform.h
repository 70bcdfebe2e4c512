#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace glintridge {

// Full path of the running executable, or nothing when the system cannot tell.
std::optional<std::filesystem::path> executable_path();

// An environment variable read as a path (wide on Windows, so a Hangul user name survives), or
// nothing when it is not set.
std::optional<std::filesystem::path> environment_path(const char* name);

// The user's own folder for this program's files: ~/.local/share/glintridge on Linux (from HOME),
// the local application-data folder's GlintRidge on Windows (from the known-folder API). Nothing
// when the system cannot tell. The folder is not created here.
std::optional<std::filesystem::path> user_data_folder();

// Takes a variable out of this process's environment, so no library started later reads it.
void remove_environment(const char* name);

// This process's id, and whether a process with the given id is still running.
unsigned long current_process_id();
bool process_running(unsigned long id);

// Brings the main window of the process with the given id to the front, where the system lets
// one program do that for another (Windows); false where it did not.
bool bring_to_front(unsigned long id);

// Marks this process, for the rest of its life, as a running GlintRidge where the system has a
// place for such a mark: on Windows the named mutex "GlintRidge-running", which setup and
// uninstall look for before they touch the program's files. Nothing to do on Linux.
void mark_program_running();

}  // namespace glintridge
