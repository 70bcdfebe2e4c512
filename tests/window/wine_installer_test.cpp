// The Windows packages under Wine: the installer installs silently for this user alone, the
// installed program starts and keeps its files beside itself, the silent uninstaller removes
// the program and keeps the user's files; the zip holds the program alone. Run by the Windows
// build's tests, which name in the environment GLINTRIDGE_PACKAGES (the packages' folder),
// GLINTRIDGE_VERSION and WINEPREFIX (made anew for each run).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "x11_session.h"

extern char** environ;

namespace glintridge::window_testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string from_environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The values of one key in a Wine registry file (user.reg): its `"Name"="value"` lines with
// Wine's escapes of backslashes and quotes undone. Empty when the key is missing.
std::vector<std::pair<std::string, std::string>> registry_values(const fs::path& file,
                                                                 const std::string& key) {
    std::string escaped_key;
    for (const char c : key) {
        escaped_key += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    std::ifstream in(file);
    std::vector<std::pair<std::string, std::string>> values;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("[")) {
            inside = line.starts_with("[" + escaped_key + "]");
            continue;
        }
        const auto equals = line.find("\"=");
        if (!inside || !line.starts_with("\"") || equals == std::string::npos) {
            continue;
        }
        std::string value;
        std::string raw = line.substr(equals + 2);
        if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
            raw = raw.substr(1, raw.size() - 2);
        }
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 1 < raw.size()) {
                ++i;
            }
            value += raw[i];
        }
        values.emplace_back(line.substr(1, equals - 1), value);
    }
    return values;
}

std::string value_of(const std::vector<std::pair<std::string, std::string>>& values,
                     const std::string& name) {
    for (const auto& [key, value] : values) {
        if (key == name) {
            return value;
        }
    }
    return "(missing)";
}

class WineInstaller : public ::testing::Test {
protected:
    static void SetUpTestSuite() { display_ = new VirtualDisplay(); }
    static void TearDownTestSuite() {
        delete display_;
        display_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(display_->ok()) << "Xvfb did not start";
        ASSERT_FALSE(version_.empty()) << "GLINTRIDGE_VERSION is not set";
        ASSERT_TRUE(fs::is_regular_file(setup_))
            << setup_ << " is missing: make it with scripts/package-windows";
        ASSERT_TRUE(fs::is_regular_file(zip_)) << zip_ << " is missing";
    }

    // Runs `arguments` under Wine in the prefix and waits for that process alone (other
    // programs of the prefix may go on running): its exit status, or -1.
    int wine_alone(const std::vector<std::string>& arguments) const {
        std::vector<std::string> line = {"wine"};
        line.insert(line.end(), arguments.begin(), arguments.end());
        const pid_t pid = spawn(line);
        int status = -1;
        if (pid > 0) {
            waitpid(pid, &status, 0);
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Runs `arguments` under Wine in the prefix and waits for the prefix's server to end, so
    // that every process the command started has ended and the registry is on disk.
    int wine(const std::vector<std::string>& arguments) const {
        const int status = wine_alone(arguments);
        const pid_t server = spawn({"wineserver", "-w"});
        if (server > 0) {
            waitpid(server, nullptr, 0);
        }
        return status;
    }

    // `arguments` with this suite's display and prefix, Wine quiet and without the .NET and
    // HTML engine installers and without desktop menu entries for the Linux side.
    pid_t spawn(const std::vector<std::string>& arguments) const {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            environment.emplace_back(*entry);
        }
        environment.push_back("DISPLAY=" + display_->name());
        environment.push_back("WINEPREFIX=" + prefix_.string());
        environment.push_back("WINEDEBUG=-all");
        environment.push_back("WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d");
        std::vector<char*> argv;
        for (const auto& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        pid_t pid = -1;
        return posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) == 0
                   ? pid
                   : -1;
    }

    // The one Windows user profile of the prefix (named after the Linux user).
    fs::path profile() const {
        for (const auto& entry : fs::directory_iterator(prefix_ / "drive_c" / "users")) {
            if (entry.path().filename() != "Public" && fs::is_directory(entry.path() / "AppData")) {
                return entry.path();
            }
        }
        return {};
    }

    static VirtualDisplay* display_;
    const std::string version_ = from_environment("GLINTRIDGE_VERSION");
    const fs::path packages_ = from_environment("GLINTRIDGE_PACKAGES");
    const fs::path prefix_ = from_environment("WINEPREFIX");
    const fs::path setup_ = packages_ / ("GlintRidge-" + version_ + "-setup.exe");
    const fs::path zip_ = packages_ / ("GlintRidge-" + version_ + "-win64.zip");
    const fs::path program_ = packages_ / "stage" / "GlintRidge.exe";
};

VirtualDisplay* WineInstaller::display_ = nullptr;

TEST_F(WineInstaller, InstallsForThisUserRunsBesideItsFilesAndUninstallsKeepingThem) {
    std::error_code error;
    fs::remove_all(prefix_, error);
    ASSERT_EQ(wine({"wineboot", "--init"}), 0);
    const fs::path home = profile();
    ASSERT_FALSE(home.empty()) << "the new prefix has no user profile";

    const auto install_start = std::chrono::steady_clock::now();
    EXPECT_EQ(wine({setup_.string(), "/S"}), 0);
    std::printf("silent install under Wine: %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - install_start)
                                           .count()));
    const fs::path folder = home / "AppData" / "Local" / "Programs" / "GlintRidge";
    const fs::path exe = folder / "GlintRidge.exe";
    const fs::path shortcut = home / "AppData" / "Roaming" / "Microsoft" / "Windows" /
                              "Start Menu" / "Programs" / "GlintRidge.lnk";
    ASSERT_TRUE(fs::is_regular_file(exe)) << "nothing installed in " << folder;
    EXPECT_EQ(read_bytes(exe), read_bytes(program_)) << "the installed program is not the packed one";
    EXPECT_TRUE(fs::is_regular_file(folder / "uninstall.exe"));
    EXPECT_TRUE(fs::is_regular_file(shortcut));

    const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\GlintRidge";
    const auto values = registry_values(prefix_ / "user.reg", key);
    const std::string windows_folder = "C:\\users\\" + home.filename().string() +
                                       "\\AppData\\Local\\Programs\\GlintRidge";
    EXPECT_EQ(value_of(values, "DisplayName"), "GlintRidge");
    EXPECT_EQ(value_of(values, "DisplayVersion"), version_);
    EXPECT_EQ(value_of(values, "Publisher"), "GlintRidge");
    EXPECT_EQ(value_of(values, "DisplayIcon"), windows_folder + "\\GlintRidge.exe,0");
    EXPECT_EQ(value_of(values, "InstallLocation"), windows_folder);
    EXPECT_EQ(value_of(values, "UninstallString"), "\"" + windows_folder + "\\uninstall.exe\"");
    // Nothing for all users: the machine's registry has no entry.
    EXPECT_TRUE(registry_values(prefix_ / "system.reg", key).empty());

    // The installed program opens its window and writes its settings beside itself, not into
    // the user's data folder.
    {
        Display* x = display_->x();
        const pid_t program = spawn({"wine", exe.string()});
        ASSERT_GT(program, 0);
        const auto window = wait_for_window(x, "GlintRidge", 60s);
        EXPECT_TRUE(window.has_value()) << "the installed program opened no window";
        // While it runs, silent setup and uninstall refuse with status 2 and change nothing:
        // the removed shortcut stays away, the program and the uninstaller stay. The
        // uninstaller runs in place ("_?="), so its status is its own and not that of a copy.
        fs::remove(shortcut);
        EXPECT_EQ(wine_alone({setup_.string(), "/S"}), 2);
        EXPECT_FALSE(fs::exists(shortcut));
        const std::string in_place = "_?=" + windows_folder;
        EXPECT_EQ(wine_alone({(folder / "uninstall.exe").string(), "/S", in_place}), 2);
        EXPECT_TRUE(fs::is_regular_file(exe));
        EXPECT_TRUE(fs::is_regular_file(folder / "uninstall.exe"));
        if (window) {
            request_close(x, *window);
        }
        int status = -1;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (waitpid(program, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(program, SIGKILL);
                waitpid(program, &status, 0);
                ADD_FAILURE() << "the installed program did not end after its window was closed";
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const pid_t server = spawn({"wineserver", "-w"});
        waitpid(server, nullptr, 0);
    }
    EXPECT_TRUE(fs::is_regular_file(folder / "config.json"));
    EXPECT_FALSE(fs::exists(home / "AppData" / "Local" / "GlintRidge"));
    EXPECT_EQ(value_of(registry_values(prefix_ / "user.reg", key), "DisplayVersion"), version_)
        << "the refused uninstaller removed the uninstall entry";

    // The history a run leaves beside the program; the uninstaller keeps both files as they are.
    const std::string history = "[{\"keyword\":\"고양이\"}]\n";
    std::ofstream(folder / "history.json", std::ios::binary) << history;
    const std::string config = read_bytes(folder / "config.json");

    EXPECT_EQ(wine({(folder / "uninstall.exe").string(), "/S"}), 0);
    EXPECT_FALSE(fs::exists(exe));
    EXPECT_FALSE(fs::exists(folder / "uninstall.exe"));
    EXPECT_FALSE(fs::exists(shortcut));
    EXPECT_TRUE(registry_values(prefix_ / "user.reg", key).empty());
    EXPECT_EQ(read_bytes(folder / "config.json"), config);
    EXPECT_EQ(read_bytes(folder / "history.json"), history);
}

TEST_F(WineInstaller, ZipHoldsTheProgramAloneAndBothPackagesMatchTheirChecksums) {
    const fs::path unpacked = fs::temp_directory_path() / ("glintridge-zip-" + std::to_string(getpid()));
    std::error_code error;
    fs::remove_all(unpacked, error);
    fs::create_directories(unpacked);
    const std::string unpack = "cd '" + unpacked.string() + "' && cmake -E tar xf '" +
                               fs::absolute(zip_).string() + "'";
    ASSERT_EQ(std::system(unpack.c_str()), 0) << unpack;
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(unpacked)) {
        names.push_back(fs::relative(entry.path(), unpacked).generic_string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"GlintRidge.exe"});
    EXPECT_EQ(read_bytes(unpacked / "GlintRidge.exe"), read_bytes(program_));
    fs::remove_all(unpacked, error);

    for (const fs::path& package : {setup_, zip_}) {
        const std::string check = "cd '" + packages_.string() + "' && sha256sum --check --quiet '" +
                                  package.filename().string() + ".sha256'";
        EXPECT_EQ(std::system(check.c_str()), 0) << check;
    }
}

}  // namespace
}  // namespace glintridge::window_testing
