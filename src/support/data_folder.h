#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "support/file_lock.h"

namespace glintridge {

// Where the program keeps config.json, history.json and error.log: the executable's folder
// whenever this user can write there (a portable copy keeps everything beside itself);
// otherwise, for a program installed into a read-only folder, the user's own data folder.
// `exe_folder` is the executable's folder ("." when unknown), `user_folder` the one from
// user_data_folder(); without a user folder the executable's folder stays the choice.
std::filesystem::path choose_data_folder(const std::filesystem::path& exe_folder,
                                         bool exe_folder_writable,
                                         const std::optional<std::filesystem::path>& user_folder);

// The executable's folder, or "." when the system cannot tell.
std::filesystem::path executable_folder();

// The rule above for this process and user, with the user's folder created when it is chosen.
// When it cannot be created, the executable's folder stays the choice.
std::filesystem::path default_data_folder();

// Whether a new file can be created in `folder`: tried with a probe file that is removed at
// once. Permission bits alone do not say it (read-only mounts, access lists, root).
bool folder_is_writable(const std::filesystem::path& folder);

// The folder of config.json, history.json and error.log, chosen once per process by
// default_data_folder(): the executable's folder when it is writable, else the user's own.
const std::filesystem::path& app_data_folder();
// `file_name` in `data_folder`: the one rule by which config.json, history.json and error.log
// are found. The window passes its data folder down from AppState; tests pass their own.
std::filesystem::path app_file_path(const std::filesystem::path& data_folder,
                                    std::string_view file_name);

// One running copy per data folder: the first copy holds the lock of "glintridge.lock" in the
// folder for as long as it runs, with its process id written in the file.
struct DataFolderClaim {
    // Held for the program's life. None when no lock file could be made (a folder this user
    // cannot write to): the program then runs unguarded rather than not at all.
    std::optional<FileLock> lock;
    // Another copy holds the folder: this one is to end. `holder` is that copy's process id,
    // when it could be read.
    bool held_elsewhere = false;
    std::optional<unsigned long> holder;
};
DataFolderClaim claim_data_folder(const std::filesystem::path& data_folder);

}  // namespace glintridge
