/*
 * Preserves an unreadable file by writing the bytes already read to a second path or by renaming
 * the file itself, then words the outcome for the log. Both ways report failure through the error
 * text in the result.
 */
#include "store/set_aside.h"

#include <system_error>

#include "support/files.h"

namespace glintridge {

namespace fs = std::filesystem;

fs::path set_aside_path(const fs::path& file) {
    fs::path aside = file;
    // Appends to the whole name, so config.json becomes config.json.invalid and keeps its own
    // extension.
    aside += ".invalid";
    return aside;
}

std::optional<SetAside> set_aside(const fs::path& file,
                                  const std::optional<std::string_view>& bytes) {
    SetAside result{file, set_aside_path(file), {}};
    if (bytes) {
        if (const WriteResult written = write_file_atomic(result.moved_to, *bytes); !written) {
            result.error = written.error;
        }
        return result;
    }
    std::error_code ec;
    fs::rename(file, result.moved_to, ec);
    if (ec) {
        // A failed rename is an error only if the file is still there.
        std::error_code gone;
        if (fs::status(file, gone).type() == fs::file_type::not_found) {
            return std::nullopt;
        }
        result.error = ec.message();
    }
    return result;
}

std::string set_aside_log_text(const SetAside& set_aside) {
    const std::string names = path_to_utf8(set_aside.file) + " → " + path_to_utf8(set_aside.moved_to);
    if (!set_aside.error.empty()) {
        return "읽을 수 없는 파일을 따로 보관하지 못했습니다: " + names + " (" + set_aside.error + ")";
    }
    return "읽을 수 없는 파일을 따로 보관했습니다: " + names;
}

}  // namespace glintridge
