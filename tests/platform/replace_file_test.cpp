/*
 * Runs write_file_replacing against real files, each test in a TempFolder of its own, and checks
 * the text and permission bits it leaves, the error it throws and the path lengths it copes with.
 * The tests end by listing the folder, so a temporary file left beside the target makes them fail.
 */
#include "platform/replace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/long_path.h"
#include "support/test_support.h"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;

TEST(WriteFileReplacingTest, NewFileGetsTheUsualModeAndAReplacedOneKeepsItsOwn) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: permission bits and the umask";
#else
    test::TempFolder temp;
    // Fixes the mode a new file gets, 0666 without 022 = 0644, whatever umask the test run
    // inherited.
    const mode_t previous = ::umask(022);
    write_file_replacing(temp / "new.txt", "first");
    ::umask(previous);
    EXPECT_EQ(test::read_file(temp / "new.txt"), "first");
    EXPECT_EQ(test::mode_of(temp / "new.txt"), 0644u);

    // The old text is longer, so a tail left by overwriting in place would show, and 0600 differs
    // from the 0644 a new file gets.
    test::write_file(temp / "old.txt", "a longer text than the new one", 0600);
    write_file_replacing(temp / "old.txt", "second");
    EXPECT_EQ(test::read_file(temp / "old.txt"), "second");
    EXPECT_EQ(test::mode_of(temp / "old.txt"), 0600u);
    EXPECT_EQ(test::sorted_names(temp.path()), (std::vector<std::string>{"new.txt", "old.txt"}));
#endif
}

TEST(WriteFileReplacingTest, FailuresNameThePathAndLeaveNothingBehind) {
    test::TempFolder temp;
    const fs::path missing = temp / "missing" / "out.txt";
    try {
        write_file_replacing(missing, "text");
        FAIL() << "wrote into a missing folder";
    } catch (const fs::filesystem_error& error) {
        // ERROR_PATH_NOT_FOUND on Windows.
        EXPECT_EQ(error.code().value(), test::on_windows ? 3 : ENOENT);
        EXPECT_EQ(error.path1(), missing);
    }

    // A folder where the file should go stays as it was, with what it holds.
    fs::create_directories(temp / "taken" / "inside");
    EXPECT_THROW(write_file_replacing(temp / "taken", "text"), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(temp / "taken" / "inside"));
    // Also shows that the first failure did not create the folder "missing".
    EXPECT_EQ(test::sorted_names(temp.path()), std::vector<std::string>{"taken"});
}

// A timeline written to a path near the 260 characters a plain Windows path reaches, and past
// them, whatever the length of the temporary name beside it.
TEST(WriteFileReplacingTest, PathsNearAndPastThePlainLengthLimitAreWritten) {
    test::TempFolder temp;
    fs::path folder = temp.path();
    // Each round adds 39 bytes, so from a shorter start the folder ends at 200 to 238, leaving
    // room for a name even at length 250.
    while (test::utf8(folder).size() < 200)
        folder /= "a folder of a project with a long name";
    fs::create_directories(folder);
    for (const std::size_t length : {250u, 258u, 275u}) {
        SCOPED_TRACE(length);
        // The separator and ".edl" take 5: a folder of 210 gives 215 used, so length 250 needs 35
        // times 'c'.
        const std::size_t used = test::utf8(folder).size() + 1 + 4;
        const fs::path file = folder / (std::string(length - used, 'c') + ".edl");
        ASSERT_EQ(test::utf8(file).size(), length);
        write_file_replacing(file, "TITLE: cut\n");
        EXPECT_EQ(test::read_file(long_path(file)), "TITLE: cut\n");
    }
    EXPECT_EQ(test::sorted_names(long_path(folder)).size(), 3u) << "a temporary file was left";
}

}  // namespace
}  // namespace tarnwick::platform
