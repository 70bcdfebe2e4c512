#include "support/file_lock.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace glintridge {

std::optional<FileLock> FileLock::take(const std::filesystem::path& file, Wait wait, bool* busy) {
    if (busy != nullptr) {
        *busy = false;
    }
    // Close-on-exec: a program the shell starts (a file manager, a browser) must not inherit
    // the descriptor and keep the lock after this process has ended.
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return std::nullopt;
    }
    const int operation = wait == Wait::Yes ? LOCK_EX : LOCK_EX | LOCK_NB;
    int result = 0;
    do {
        result = flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        if (busy != nullptr) {
            *busy = errno == EWOULDBLOCK;
        }
        close(fd);
        return std::nullopt;
    }
    return FileLock(fd);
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
    if (handle_ >= 0) {
        // Closing the only descriptor of the open file releases its lock.
        close(static_cast<int>(handle_));
        handle_ = -1;
    }
}

bool FileLock::write_note(std::string_view text) {
    const int fd = static_cast<int>(handle_);
    if (fd < 0 || ftruncate(fd, 0) != 0) {
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = pwrite(fd, text.data() + done, text.size() - done,
                                 static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace glintridge
