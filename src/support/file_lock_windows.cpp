#include "support/file_lock.h"

#include <utility>

#include <windows.h>

namespace glintridge {

namespace {

// The lock covers one byte far past the end of the note, so the note itself stays readable by
// a second copy while the first holds the lock (Windows locks are mandatory for the range
// they cover).
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

OVERLAPPED lock_range() {
    OVERLAPPED range{};
    range.OffsetHigh = kLockOffsetHigh;
    return range;
}

}  // namespace

std::optional<FileLock> FileLock::take(const std::filesystem::path& file, Wait wait, bool* busy) {
    if (busy != nullptr) {
        *busy = false;
    }
    // Shared for reading and writing, so the second copy can open the file to try its lock and
    // to read the note. Handles are not inherited by the programs the shell starts.
    const HANDLE handle =
        CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    DWORD flags = LOCKFILE_EXCLUSIVE_LOCK;
    if (wait == Wait::No) {
        flags |= LOCKFILE_FAIL_IMMEDIATELY;
    }
    OVERLAPPED range = lock_range();
    if (!LockFileEx(handle, flags, 0, 1, 0, &range)) {
        if (busy != nullptr) {
            *busy = GetLastError() == ERROR_LOCK_VIOLATION;
        }
        CloseHandle(handle);
        return std::nullopt;
    }
    return FileLock(reinterpret_cast<std::intptr_t>(handle));
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

FileLock::~FileLock() {
    release();
}

void FileLock::release() {
    if (handle_ != -1) {
        const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
        OVERLAPPED range = lock_range();
        UnlockFileEx(handle, 0, 1, 0, &range);
        CloseHandle(handle);
        handle_ = -1;
    }
}

bool FileLock::write_note(std::string_view text) {
    if (handle_ == -1) {
        return false;
    }
    const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) || !SetEndOfFile(handle)) {
        return false;
    }
    DWORD written = 0;
    return WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

}  // namespace glintridge
