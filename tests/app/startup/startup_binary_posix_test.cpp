// The real program and the real restart, run as child processes the way a person meets them:
// under a virtual X server (Xvfb) with Qt's X11 platform.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/startup/startup_fixture.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a program to its end (at most 10 s) and returns its standard output.
std::string output_of(const std::vector<std::string>& argv) {
    const platform::RunOutcome outcome = platform::run_to_completion(argv, 10s);
    return outcome.out;
}

// A virtual X server on a free display, for the lifetime of the object. The display number is
// drawn at random from a wide range rather than taken as the lowest free one (-displayfd alone):
// a server of another test that is still shutting down has just freed the lowest numbers, and on
// its way out it removes its socket, which would then be the new server's. Xvfb writes the number
// to standard output once it accepts connections (-displayfd), and fails at once when the number
// is taken, so a taken number is simply tried again with another. The server must not reset
// when its last client leaves (-noreset): each xdotool query below is a client that comes and
// goes, and a program that connects while the server resets is dropped ("could not connect to
// display").
class VirtualDisplay {
public:
    VirtualDisplay() {
        std::mt19937 random{std::random_device{}()};
        std::uniform_int_distribution<int> numbers(100, 30000);
        for (int attempt = 0; attempt < 20 && name_.empty(); ++attempt)
            start(std::to_string(numbers(random)));
    }
    // The server is gone when this returns, so that it cannot remove anything of a server that
    // comes after it.
    ~VirtualDisplay() {
        if (server_) {
            server_->request_termination();
            if (!server_->wait_for(30s)) {
                server_->kill();
                server_->wait_for(30s);
            }
        }
    }
    const std::string& name() const { return name_; }
    // What the server has said on its standard error so far, for a failure's message.
    std::string messages() const { return server_ ? server_->stderr_text() : std::string(); }

private:
    void start(const std::string& number) {
        auto started = platform::ChildProcess::start(
            {"/usr/bin/Xvfb", ":" + number, "-displayfd", "1", "-screen", "0", "1024x768x24",
             "-nolisten", "tcp", "-noreset"},
            platform::OutputMode::capture);
        if (!started.child)
            return;
        server_ = std::move(started.child);
        for (int i = 0; i < 600; ++i) {
            const std::string text = server_->stdout_text();
            if (text.find('\n') != std::string::npos) {
                if (text.substr(0, text.find('\n')) == number)
                    name_ = ":" + number;
                return;
            }
            if (server_->wait_for(50ms)) {
                server_.reset();  // it ended without a display: the number was taken
                return;
            }
        }
    }

    std::unique_ptr<platform::ChildProcess> server_;
    std::string name_;
};

struct XWindow {
    std::string id;
    int x = 0, y = 0, width = 0, height = 0;
};

// The viewable windows whose title matches `title_regex`, with their geometry.
std::vector<XWindow> visible_windows(const std::string& title_regex) {
    std::vector<XWindow> found;
    for (const std::string& id :
         split(output_of({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", title_regex}),
               '\n')) {
        if (id.empty())
            continue;
        XWindow window{id};
        const std::string geometry = output_of({"/usr/bin/xdotool", "getwindowgeometry", id});
        std::smatch m;
        if (std::regex_search(geometry, m, std::regex(R"(Position: (-?\d+),(-?\d+))"))) {
            window.x = std::stoi(m[1]);
            window.y = std::stoi(m[2]);
        }
        if (std::regex_search(geometry, m, std::regex(R"(Geometry: (\d+)x(\d+))"))) {
            window.width = std::stoi(m[1]);
            window.height = std::stoi(m[2]);
        }
        found.push_back(window);
    }
    return found;
}

std::optional<XWindow> window_of_size(const std::string& title_regex, int w, int h) {
    for (const XWindow& window : visible_windows(title_regex)) {
        if (window.width == w && window.height == h)
            return window;
    }
    return std::nullopt;
}

void screenshot_of_screen(const std::string& name) {
    const fs::path folder = fs::path(TARNWICK_SOURCE_DIR) / "build" / "screenshots";
    fs::create_directories(folder);
    output_of({"/usr/bin/import", "-window", "root", (folder / (name + ".png")).string()});
}

// For a failure's message: the program's output and status, and what the X server said.
std::string what_happened(platform::ChildProcess& app, const VirtualDisplay& display) {
    std::ostringstream text;
    if (app.finished())
        text << "the program ended with status " << app.wait_for(0s).value_or(-1) << "; ";
    text << "its output:\n"
         << app.stdout_text() << "\nits errors:\n"
         << app.stderr_text() << "\nthe X server " << display.name() << " said:\n"
         << display.messages();
    return text.str();
}

const std::string banner = std::string(50, '=') + "\nTarnwick\n" + std::string(50, '=') + "\n\n";

class StartupBinaryTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef TARNWICK_X11_CLOSE_REQUEST
        GTEST_SKIP() << "needs the X11 development files to build x11_close_request";
#endif
        if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xdotool") ||
            !fs::exists("/usr/bin/import")) {
            GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick's import";
        }
        display_ = std::make_unique<VirtualDisplay>();
        ASSERT_FALSE(display_->name().empty()) << "could not start Xvfb";
    }

    // Starts the program under the virtual display with working tools on its search path and a
    // home folder of its own.
    std::unique_ptr<platform::ChildProcess> start_program_with_tools() {
        const fs::path bin = folder_ / "bin";
        link_real_tool(bin, "ffmpeg");
        link_real_tool(bin, "ffprobe");
        fs::create_directories(folder_ / "home");
        ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
        ScopedEnv home("HOME", (folder_ / "home").string());
        ScopedEnv path("PATH", bin.string());
        auto started =
            platform::ChildProcess::start({TARNWICK_APP_BINARY}, platform::OutputMode::capture);
        EXPECT_TRUE(started.child) << started.error.message;
        return std::move(started.child);
    }

    std::unique_ptr<VirtualDisplay> display_;
    TempFolder folder_{"tarnwick_binary_"};
};

// With working tools on the search path the program gets past the check, shows its main window
// and stays in the event loop until the window is closed.
TEST_F(StartupBinaryTest, WithToolsItStartsAndRunsUntilTheWindowIsClosed) {
#ifdef TARNWICK_X11_CLOSE_REQUEST
    ScopedEnv display("DISPLAY", display_->name());
    std::unique_ptr<platform::ChildProcess> app = start_program_with_tools();
    ASSERT_TRUE(app);

    std::optional<XWindow> splash;
    std::optional<XWindow> main_window;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!main_window && std::chrono::steady_clock::now() < deadline && !app->finished()) {
        if (!splash) {
            splash = window_of_size("^Tarnwick$", 400, 300);
            if (splash)
                screenshot_of_screen("splash_xvfb");
        }
        main_window = window_of_size("^Tarnwick$", 550, 550);
        app->wait_for(20ms);
    }
    ASSERT_TRUE(main_window) << "no main window; " << what_happened(*app, *display_);
    ASSERT_TRUE(splash) << "the splash was never seen";
    EXPECT_EQ(splash->x, (1024 - 400) / 2);
    EXPECT_EQ(splash->y, (768 - 300) / 2);
    EXPECT_FALSE(window_of_size("^Tarnwick$", 400, 300)) << "the splash is still up";
    screenshot_of_screen("main_window_xvfb");

    // Still running after a while: it is in its event loop, not on its way out.
    EXPECT_FALSE(app->wait_for(1s));

    // Close it as a window manager's close button would (there is no window manager here).
    output_of({TARNWICK_X11_CLOSE_REQUEST, main_window->id});
    const std::optional<int> status = app->wait_for(10s);
    ASSERT_TRUE(status) << "the program did not end after its window was closed";
    EXPECT_EQ(*status, 0) << app->stderr_text();
    EXPECT_EQ(app->stdout_text().substr(0, banner.size()), banner);
#endif
}

// The program reads no standard input (the tools inherit it: a "q" typed at the terminal would
// end an encode early), and a termination request ends it, with the status that says so.
TEST_F(StartupBinaryTest, ReadsNoStandardInputAndEndsOnATerminationRequest) {
    ScopedEnv display("DISPLAY", display_->name());
    // Started with a pipe as its standard input, as from a shell pipeline.
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    const int saved = ::dup(STDIN_FILENO);
    ::dup2(input[0], STDIN_FILENO);
    std::unique_ptr<platform::ChildProcess> app = start_program_with_tools();
    ::dup2(saved, STDIN_FILENO);
    for (int fd : {saved, input[0], input[1]})
        ::close(fd);
    ASSERT_TRUE(app);
    std::optional<XWindow> main_window;
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         !main_window && std::chrono::steady_clock::now() < deadline && !app->finished();
         app->wait_for(20ms)) {
        main_window = window_of_size("^Tarnwick$", 550, 550);
    }
    ASSERT_TRUE(main_window) << "no main window; " << what_happened(*app, *display_);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(app->pid()) + "/fd/0"), "/dev/null");

    ASSERT_TRUE(app->request_termination());
    const std::optional<int> status = app->wait_for(10s);
    ASSERT_TRUE(status) << "the program did not end on SIGTERM";
    EXPECT_EQ(*status, 128 + SIGTERM) << app->stderr_text();
}

// With no tools anywhere the question comes up before any main window, and Escape leaves.
TEST_F(StartupBinaryTest, WithoutToolsTheQuestionComesFirstAndEscapeExitsWithZero) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "hiding the system's /usr/bin/ffmpeg needs a private mount namespace, "
                        "which needs root";
    }
    if (shell("unshare -m true 2>/dev/null") != 0) {
        GTEST_SKIP() << "unshare -m is not permitted here (no CAP_SYS_ADMIN)";
    }
    const fs::path empty = folder_ / "empty_file";
    write_file(empty, "", 0644);
    const fs::path work = folder_ / "work";
    fs::create_directories(folder_ / "home");
    fs::create_directories(work);
    // In a mount namespace of its own, an empty, non-executable file lies over every system
    // copy of the tools; the search path is empty and the working directory holds nothing.
    std::string script = "set -e\nmount --make-rprivate /\n";
    for (const char* tool : {"/usr/bin/ffmpeg", "/usr/bin/ffprobe", "/usr/local/bin/ffmpeg",
                             "/usr/local/bin/ffprobe", "/bin/ffmpeg", "/snap/bin/ffmpeg"}) {
        script += "if [ -e " + std::string(tool) + " ]; then mount --bind '" + empty.string() +
                  "' " + tool + "; fi\n";
    }
    script +=
        "cd '" + work.string() + "'\nexec env PATH= '" + std::string(TARNWICK_APP_BINARY) + "'\n";
    write_file(folder_ / "run.sh", script);

    ScopedEnv display("DISPLAY", display_->name());
    ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
    ScopedEnv home("HOME", (folder_ / "home").string());
    auto started = platform::ChildProcess::start(
        {"/usr/bin/unshare", "-m", "/bin/sh", (folder_ / "run.sh").string()},
        platform::OutputMode::capture);
    ASSERT_TRUE(started.child) << started.error.message;
    auto app = std::move(started.child);

    std::optional<XWindow> question;
    bool main_window_before_question = false;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!question && std::chrono::steady_clock::now() < deadline && !app->finished()) {
        if (window_of_size("^Tarnwick$", 550, 550))
            main_window_before_question = true;
        const std::vector<XWindow> found = visible_windows("^FFmpeg & ffprobe Required$");
        if (!found.empty())
            question = found.front();
        app->wait_for(20ms);
    }
    ASSERT_TRUE(question) << "no question; " << what_happened(*app, *display_);
    EXPECT_FALSE(main_window_before_question);
    EXPECT_FALSE(window_of_size("^Tarnwick$", 550, 550));
    // Let the dialog draw, then picture it with the splash behind it.
    app->wait_for(300ms);
    screenshot_of_screen("question_xvfb");

    output_of({"/usr/bin/xdotool", "windowfocus", "--sync", question->id});
    output_of({"/usr/bin/xdotool", "key", "--window", question->id, "Escape"});
    const std::optional<int> status = app->wait_for(10s);
    ASSERT_TRUE(status) << "Escape did not end the program";
    EXPECT_EQ(*status, 0) << app->stderr_text();
    EXPECT_EQ(app->stdout_text().substr(0, banner.size()), banner);
}

}  // namespace
}  // namespace tarnwick::test
