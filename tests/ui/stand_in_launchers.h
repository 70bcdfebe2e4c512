#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace glintridge::testing {

// While it lives, stand-ins for the desktop's opener and folder dialog come first on the search
// path. The opener notes every target it is handed (and fails when handed anything but one
// argument); the dialog prints the folder set with dialog_chooses, or ends as if cancelled.
class StandInLaunchers {
  public:
    StandInLaunchers() {
        const char* path = std::getenv("PATH");
        saved_path_ = path ? path : "";
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        script("xdg-open", "[ $# -eq 1 ] || exit 2\nprintf '%s\\n' \"$1\" >> \"" +
                               (dir_ / "opened").string() + "\"");
        dialog_cancels();
        setenv("PATH", (dir_.string() + ":" + saved_path_).c_str(), 1);
    }
    ~StandInLaunchers() {
        setenv("PATH", saved_path_.c_str(), 1);
        std::filesystem::remove_all(dir_);
    }
    StandInLaunchers(const StandInLaunchers&) = delete;
    StandInLaunchers& operator=(const StandInLaunchers&) = delete;

    void dialog_chooses(std::string_view folder) {
        std::ofstream(dir_ / "chosen") << folder << "\n";
        script("zenity", "cat \"" + (dir_ / "chosen").string() + "\"");
    }
    void dialog_cancels() { script("zenity", "exit 1"); }

    // The targets handed to the opener so far, in order.
    std::vector<std::string> opened() const {
        std::vector<std::string> targets;
        std::ifstream in(dir_ / "opened");
        for (std::string line; std::getline(in, line);) {
            targets.push_back(line);
        }
        return targets;
    }

  private:
    void script(const std::string& name, const std::string& body) {
        const std::filesystem::path file = dir_ / name;
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }

    std::filesystem::path dir_ = std::filesystem::temp_directory_path() /
                                 ("glintridge_launchers_" + std::to_string(::getpid()));
    std::string saved_path_;
};

}  // namespace glintridge::testing
