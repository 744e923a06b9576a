// The folder of the update logs, on the file operations of the system the test runs on
// (LogFolder_posix.cpp or LogFolder_win32.cpp): made when missing, files only made new, only
// the tool's own files listed, nothing followed through a link.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/LogFolder.h"

namespace fs = std::filesystem;
using ToolApp::CLogFolder;

namespace {

// Searching backwards from position 0 can match only at the start, so this is a prefix test. It
// looks at the name alone and accepts "own-folder" too.
bool Own(const char* name)
{
    return std::string(name).rfind("own-", 0) == 0;
}

class LogFolderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The clock's count in the name gives each test a folder of its own, so leftovers of
        // another run do not disturb it.
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        top = fs::temp_directory_path() / ("hx-log-folder-test-" + std::to_string(stamp));
        fs::create_directories(top);
    }
    void TearDown() override { fs::remove_all(top); }

    static wxString Text(const fs::path& path) { return wxString(path.wstring()); }

    fs::path top;
};

TEST_F(LogFolderTest, MissingFolders_AreMadeAndFilesAreMadeNewInside)
{
    // Neither "state" nor the folder in it exists yet, so Open has to make both levels.
    const fs::path path = top / "state" / "hx-os-update";
    CLogFolder folder;
    wxString error;
    ASSERT_TRUE(folder.Open(Text(path), error)) << error;
    EXPECT_TRUE(fs::is_directory(path));

    // Starts as true so that the check below proves Create has set it.
    bool exists = true;
    std::FILE* file = folder.Create("own-1.log", exists, error);
    ASSERT_NE(file, nullptr) << error;
    EXPECT_FALSE(exists);
    std::fputs("first\n", file);
    std::fclose(file);
    EXPECT_EQ(folder.PathOf("own-1.log"), Text(path / "own-1.log"));

    // A name that is taken stays as it is.
    EXPECT_EQ(folder.Create("own-1.log", exists, error), nullptr);
    EXPECT_TRUE(exists);
    EXPECT_FALSE(error.empty());
    // The 6 bytes are "first" and a one-byte newline: the refused second Create must not have
    // emptied the file.
    EXPECT_EQ(fs::file_size(path / "own-1.log"), 6u);
}

TEST_F(LogFolderTest, List_NamesOnlyOwnRegularFiles_AndRemoveTakesThemAway)
{
    CLogFolder folder;
    wxString error;
    ASSERT_TRUE(folder.Open(Text(top), error)) << error;
    std::ofstream(top / "own-a.log") << "a";
    std::ofstream(top / "other.log") << "b";
    fs::create_directory(top / "own-folder");

    // Two entries must be missing for different reasons: "other.log" fails the name test, while
    // "own-folder" passes it and is left out as a directory.
    const std::vector<CLogFolder::Entry> listed = folder.List(Own);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "own-a.log");
    // The file time, as the system clock tells it: the age of a log is told by it.
    const auto age = std::chrono::system_clock::now() - listed[0].written;
    EXPECT_LT(std::chrono::abs(age), std::chrono::minutes(5));

    folder.Remove("own-a.log");
    EXPECT_FALSE(fs::exists(top / "own-a.log"));
    EXPECT_TRUE(fs::exists(top / "other.log"));
}

TEST_F(LogFolderTest, ReadEnd_GivesTheLastBytesOfARegularFileOnly)
{
    CLogFolder folder;
    wxString error;
    ASSERT_TRUE(folder.Open(Text(top), error)) << error;
    // Binary mode keeps each newline one byte on every system, so the byte counts below hold.
    std::ofstream(top / "own-short.log", std::ios::binary) << "one line\n";
    std::ofstream(top / "own-long.log", std::ios::binary) << std::string(5000, 'x') << "\nlast line\n";
    fs::create_directory(top / "own-folder");

    EXPECT_EQ(folder.ReadEnd("own-short.log", 512), "one line\n");
    // The tail "\nlast line\n" takes 11 of the 16 bytes, which leaves 5 for the end of the row of
    // x. The cut falls at a byte, not at the start of a line.
    const std::string end = folder.ReadEnd("own-long.log", 16);
    EXPECT_EQ(end, "xxxxx\nlast line\n");
    // A directory and a missing file both read as empty text.
    EXPECT_EQ(folder.ReadEnd("own-folder", 512), "");
    EXPECT_EQ(folder.ReadEnd("own-missing.log", 512), "");
}

TEST_F(LogFolderTest, AFolderThatIsALink_IsRefused)
{
    fs::create_directory(top / "elsewhere");
    std::error_code linked;
    fs::create_directory_symlink(top / "elsewhere", top / "link", linked);
    // Making a link can need a privilege, on Windows for one; the error code overload reports that
    // without throwing, and the test is skipped.
    if (linked)
        GTEST_SKIP() << "this system makes no symbolic link here: " << linked.message();
    CLogFolder folder;
    wxString error;
    // The link's target is an existing folder, so the refusal can come only from the link itself.
    EXPECT_FALSE(folder.Open(Text(top / "link"), error));
    EXPECT_NE(error.Find("symbolic link"), wxNOT_FOUND) << error;
}

}  // namespace
