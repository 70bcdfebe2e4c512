#pragma once

#include <filesystem>
#include <string>

#include "support/data_folder.h"

namespace glintridge {

// The text that tells a second copy's user that the first is already running with the folder.
std::string already_running_text(const std::filesystem::path& data_folder);

// Claims the data folder for this copy of the program, for as long as the returned claim is
// kept. When another copy holds it, the user is told so in a message box and that copy's window
// is brought to the front where the system allows; the claim then says the program is to end.
DataFolderClaim claim_data_folder_or_tell(const std::filesystem::path& data_folder);

}  // namespace glintridge
