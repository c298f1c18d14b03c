#include "app/command_line_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

class CommandLineFileTest : public testing::Test {
protected:
    void SetUp() override {
        test::write_file(folder_ / "talk.mp4", "not really a video", 0644);
        fs::create_directories(folder_ / "clips.mp4");
    }
    QString native(const std::string& name) const {
        return QDir::toNativeSeparators(QString::fromStdString(test::utf8(folder_ / name)));
    }
    QString expected(const std::string& name) const {
        return QDir::fromNativeSeparators(QString::fromStdString(test::utf8(folder_ / name)));
    }
    test::TempFolder folder_{"tarnwick_open_with_"};
};

TEST_F(CommandLineFileTest, TakesAnExistingFileAsAnAbsolutePathWithSlashes) {
    EXPECT_EQ(file_from_arguments({"tarnwick", native("talk.mp4")}), expected("talk.mp4"));
    // Further arguments do not matter.
    EXPECT_EQ(file_from_arguments({"tarnwick", native("talk.mp4"), "--other"}),
              expected("talk.mp4"));
}

TEST_F(CommandLineFileTest, ARelativeNameCountsFromTheWorkingDirectory) {
    const fs::path previous = fs::current_path();
    fs::current_path(folder_.path());
    const QString taken = file_from_arguments({"tarnwick", "talk.mp4"});
    fs::current_path(previous);
    EXPECT_EQ(taken, expected("talk.mp4"));
}

TEST_F(CommandLineFileTest, NothingButAnExistingFileIsTaken) {
    EXPECT_EQ(file_from_arguments({}), QString());
    EXPECT_EQ(file_from_arguments({"tarnwick"}), QString());
    EXPECT_EQ(file_from_arguments({"tarnwick", native("missing.mp4")}), QString());
    EXPECT_EQ(file_from_arguments({"tarnwick", native("clips.mp4")}), QString());  // a folder
    EXPECT_EQ(file_from_arguments({"tarnwick", ""}), QString());
}

}  // namespace
}  // namespace tarnwick
