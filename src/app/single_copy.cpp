#include "app/single_copy.h"

#include <SDL.h>

#include <cstdio>
#include <string>

#include "support/app_info.h"
#include "support/files.h"
#include "support/platform.h"

namespace glintridge {

std::string already_running_text(const std::filesystem::path& data_folder) {
    return std::string(APP_NAME) + "가 이미 이 데이터 폴더로 실행 중입니다.\n" +
           path_to_utf8(data_folder);
}

DataFolderClaim claim_data_folder_or_tell(const std::filesystem::path& data_folder) {
    DataFolderClaim claim = claim_data_folder(data_folder);
    if (claim.held_elsewhere) {
        // Before any window of this copy exists; SDL shows the box without being started.
        // Without a display to show it on, the text goes to the terminal instead.
        const std::string text = already_running_text(data_folder);
        if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, APP_NAME, text.c_str(),
                                     nullptr) != 0) {
            std::fprintf(stderr, "%s\n", text.c_str());
        }
        if (claim.holder) {
            bring_to_front(*claim.holder);
        }
    }
    return claim;
}

}  // namespace glintridge
