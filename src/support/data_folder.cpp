/*
 * Decides where the program keeps its files and claims that folder for one running copy.
 * app_data_folder makes the choice on its first call: the executable's folder is probed with a
 * real file, and the user's folder is created only if it wins. Claiming is a separate step on
 * whatever folder the caller passes, and lasts as long as the returned lock is held.
 */
#include "support/data_folder.h"

#include <charconv>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "support/files.h"
#include "support/platform.h"

namespace glintridge {

namespace fs = std::filesystem;

fs::path choose_data_folder(const fs::path& exe_folder, bool exe_folder_writable,
                            const std::optional<fs::path>& user_folder) {
    if (exe_folder_writable || !user_folder) {
        return exe_folder;
    }
    return *user_folder;
}

fs::path executable_folder() {
    if (const auto exe = executable_path(); exe && exe->has_parent_path()) {
        return exe->parent_path();
    }
    return ".";
}

fs::path default_data_folder() {
    const fs::path exe_folder = executable_folder();
    const fs::path chosen =
        choose_data_folder(exe_folder, folder_is_writable(exe_folder), user_data_folder());
    if (chosen == exe_folder) {
        return chosen;
    }
    std::error_code ec;
    fs::create_directories(chosen, ec);
    // Tests the result rather than create_directories' return value, which is also false when the
    // folder already existed.
    return fs::is_directory(chosen, ec) ? chosen : exe_folder;
}

bool folder_is_writable(const fs::path& folder) {
    // A random name: two starts at once, or a leftover of a crash, never meet.
    std::random_device seed;
    std::mt19937_64 random(seed() ^ static_cast<std::uint64_t>(
                                         std::chrono::steady_clock::now().time_since_epoch().count()));
    const fs::path probe = folder / (".glintridge-probe-" + std::to_string(random()));
    bool created = false;
    {
        // The inner block closes the stream before the removal, since Windows does not normally
        // delete a file that is open.
        std::ofstream out(probe, std::ios::binary);
        created = static_cast<bool>(out);
    }
    std::error_code ignored;
    fs::remove(probe, ignored);
    return created;
}

const fs::path& app_data_folder() {
    // Initialised once, even with several threads calling, so a later change of permissions does
    // not move the folder.
    static const fs::path folder = default_data_folder();
    return folder;
}

fs::path app_file_path(const fs::path& data_folder, std::string_view file_name) {
    return data_folder / path_from_utf8(file_name);
}

DataFolderClaim claim_data_folder(const fs::path& data_folder) {
    const fs::path file = app_file_path(data_folder, "glintridge.lock");
    DataFolderClaim claim;
    bool busy = false;
    claim.lock = FileLock::take(file, FileLock::Wait::No, &busy);
    if (claim.lock) {
        claim.lock->write_note(std::to_string(current_process_id()));
        return claim;
    }
    // Without a lock, busy tells a folder held by another copy from a lock file that could not be
    // made.
    if (!busy) {
        return claim;
    }
    claim.held_elsewhere = true;
    if (const auto note = read_whole_file(file)) {
        unsigned long id = 0;
        const auto [end, error] = std::from_chars(note->data(), note->data() + note->size(), id);
        // The whole note must be a number: "4120" gives a holder, while an empty note or "4120"
        // with a line break gives none.
        if (error == std::errc{} && end == note->data() + note->size()) {
            claim.holder = id;
        }
    }
    return claim;
}

}  // namespace glintridge
