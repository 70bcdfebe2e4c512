#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace glintridge {

// An exclusive lock on a file, held until the lock is dropped or its process ends, however it
// ends: flock on Linux, LockFileEx on Windows (one file per system). Two locks of one file
// exclude each other whether they are taken in two processes or in one. The file is created
// when missing and left in place afterwards: removing it could let a later holder lock a new
// file of the same name while an earlier one still holds the old.
class FileLock {
  public:
    enum class Wait { No, Yes };

    // The lock of `file`; nothing when another holder has it (and `wait` is No: `busy` is then
    // set) or the file cannot be opened.
    static std::optional<FileLock> take(const std::filesystem::path& file, Wait wait,
                                        bool* busy = nullptr);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // Replaces the file's text, which others can read while the lock is held (the holder's
    // process id, for instance).
    bool write_note(std::string_view text);

  private:
    explicit FileLock(std::intptr_t handle) : handle_(handle) {}
    void release();

    std::intptr_t handle_;  // the system's handle of the open file; -1 when moved from
};

}  // namespace glintridge
