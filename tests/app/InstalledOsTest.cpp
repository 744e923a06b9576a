// The OS an instrument runs against the image's, and paths shown with the home as "~".
#include <gtest/gtest.h>

#include <string>

#include <wx/utils.h>

#include "app/FileNameText.h"
#include "app/InstalledOs.h"

using ToolApp::OsOrder;

namespace {

Fenwix::USB::CUSBDeviceInfo Instrument(std::uint16_t mode, std::uint16_t version, std::uint16_t build)
{
    Fenwix::USB::CUSBDeviceInfo info(0);
    info.SetFirmwareMode(mode);
    info.SetOsVersion(version);
    info.SetOsBuild(build);
    return info;
}

}  // namespace

// Against an image of v2.05, build 1234 (odd: its build counts) and one of v2.06, build 1 (even:
// the build is not part of the version).
TEST(InstalledOs, CompareOs_VersionFirst_TheBuildOnlyWhereTheVersionShowsIt)
{
    // The version decides first: 205/9999 is older than 206/1 despite its larger build. With equal
    // versions, odd 205 goes on to compare builds (1233 against 1234 is older), while even 206
    // ignores them (7 against 1 is the same). Mode 4, or 0xFFFF as version or build, gives Unknown
    // even where the other numbers would decide.
    const struct {
        std::uint16_t mode, version, build, imageVersion, imageBuild;
        OsOrder order;
    } rows[] = {
        {0, 100, 1, 205, 1234, OsOrder::Older},
        {0, 205, 1233, 205, 1234, OsOrder::Older},
        {0, 205, 1234, 205, 1234, OsOrder::Same},
        {0, 205, 1235, 205, 1234, OsOrder::Newer},
        {0, 310, 1, 205, 1234, OsOrder::Newer},
        {0, 206, 7, 206, 1, OsOrder::Same},
        {0, 205, 9999, 206, 1, OsOrder::Older},
        {4, 310, 1, 205, 1234, OsOrder::Unknown},  // in its update program: its OS does not run
        {0, 0xFFFF, 1, 205, 1234, OsOrder::Unknown},
        {0, 205, 0xFFFF, 205, 1234, OsOrder::Unknown},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.mode) + " " + std::to_string(row.version) + "/" + std::to_string(row.build));
        EXPECT_EQ(ToolApp::CompareOs(Instrument(row.mode, row.version, row.build), row.imageVersion, row.imageBuild),
                  row.order);
    }
}

TEST(InstalledOs, OnlyTheSameOrANewerOs_IsSaidNotToBeNewer)
{
    // Version 310 is even, so the expected text says "v3.10" without its build 1; the image's
    // version is passed in as finished text.
    Fenwix::USB::CUSBDeviceInfo info = Instrument(0, 310, 1);
    info.SetProduct("Vell Karsto HX");
    info.SetSerialNumber("SIM-0001");
    EXPECT_EQ(ToolApp::NotNewerText(OsOrder::Newer, info, "v2.05, build 1234"),
              "Vell Karsto HX SIM-0001 runs OS v3.10, which is newer than OS v2.05, build 1234 of this tool.");
    EXPECT_EQ(ToolApp::NotNewerText(OsOrder::Older, info, "v2.05, build 1234"), "");
    EXPECT_EQ(ToolApp::NotNewerText(OsOrder::Unknown, info, "v2.05, build 1234"), "");
}

TEST(FileNameText, HomeShortened_OnlyAWholeHomeFolder)
{
    // HOME belongs to the whole process, so its former state is kept and put back at the end. The
    // value set here ends in a slash, which must not stop the match.
    wxString home;
    const bool hadHome = wxGetEnv("HOME", &home);
    wxSetEnv("HOME", "/home/ann/");
    // "/home/anna" begins with the same letters as the home but is another folder, so a bare
    // prefix match would fail here. The home itself, with nothing below it, is shown in full.
    const struct {
        const char* path;
        const char* shown;
    } rows[] = {
        {"/home/ann/.local/state/hx-os-update/update.log", "~/.local/state/hx-os-update/update.log"},
        {"/home/ann", "/home/ann"},
        {"/home/anna/update.log", "/home/anna/update.log"},
        {"/var/log/update.log", "/var/log/update.log"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ToolApp::HomeShortened(row.path), row.shown) << row.path;
    wxSetEnv("HOME", "/");
    EXPECT_EQ(ToolApp::HomeShortened("/update.log"), "/update.log") << "the root is no home to shorten";
    // A HOME that was not set is removed again, since an empty one would not be the same. The
    // EXPECT checks above do not return on failure, so this is still reached.
    if (hadHome)
        wxSetEnv("HOME", home);
    else
        wxUnsetEnv("HOME");
}
