// The resource table that stands in for module resources: blocks linked into the program by
// platform_embed_resources, and the find / load / lock / size steps the window takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Resources.h"

namespace {

std::vector<unsigned char> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<unsigned char> Bytes(Platform::ResourceHandle found)
{
    const auto* data = static_cast<const unsigned char*>(Platform::LockResource(Platform::LoadResource(found)));
    return data ? std::vector<unsigned char>(data, data + Platform::SizeofResource(found))
                : std::vector<unsigned char>{};
}

std::uint32_t Le32(const std::vector<unsigned char>& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

}  // namespace

TEST(Resources, LinkedFiles_AreFoundByTypeAndName_WithTheirExactBytes)
{
    // This test program links the window's logo and icon the way the tool does.
    EXPECT_EQ(Bytes(Platform::FindResource("KARSTO3", "BITMAP")), ReadFile(GUI_RES_DIR "/karsto3.bmp"));
    EXPECT_EQ(Bytes(Platform::FindResource("APPICON", "ICON")), ReadFile(GUI_RES_DIR "/appicon.ico"));
    EXPECT_EQ(Platform::FindResource("KARSTO3", "ICON"), nullptr);
}

// Linux' table only: Windows finds its resources whatever the case of their names.
TEST(Resources, LinkedFiles_AreFoundOnlyByTheirNamesCase)
{
    EXPECT_EQ(Platform::FindResource("karsto3", "BITMAP"), nullptr);
}

TEST(Resources, Logo_IsAnUncompressed24BitBitmapOf284By44)
{
    const std::vector<unsigned char> bmp = Bytes(Platform::FindResource("KARSTO3", "BITMAP"));
    ASSERT_EQ(bmp.size(), 37544u);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(Le32(bmp, 2), 37544u);   // file size
    EXPECT_EQ(Le32(bmp, 18), 284u);    // width
    EXPECT_EQ(Le32(bmp, 22), 44u);     // height, rows bottom-up
    EXPECT_EQ(bmp[28], 24);            // bits per pixel
    EXPECT_EQ(Le32(bmp, 30), 0u);      // no compression
}

TEST(Resources, NumericIds_AreFoundUnderTheirHashName)
{
    static const unsigned char image[] = {1, 2, 3, 4, 5};
    Platform::CResourceRegistration bin("BIN", "#101", image, sizeof image);

    Platform::ResourceHandle byId = Platform::FindResource(101, "BIN");
    ASSERT_NE(byId, nullptr);
    EXPECT_EQ(byId, Platform::FindResource("#101", "BIN"));
    EXPECT_EQ(Platform::LockResource(Platform::LoadResource(byId)), image);
    EXPECT_EQ(Platform::SizeofResource(byId), 5u);
    EXPECT_EQ(Platform::FindResource(102, "BIN"), nullptr);
    EXPECT_EQ(Platform::FindResource(101, "RCDATA"), nullptr);
}

TEST(Resources, EachStepFails_OnWhatThePreviousStepDidNotGive)
{
    EXPECT_EQ(Platform::FindResource(101, "BIN"), nullptr);
    EXPECT_EQ(Platform::FindResource(nullptr, "BIN"), nullptr);
    EXPECT_EQ(Platform::LoadResource(nullptr), nullptr);
    EXPECT_EQ(Platform::LockResource(nullptr), nullptr);
    EXPECT_EQ(Platform::SizeofResource(nullptr), 0u);

    // A resource registered without bytes is found but cannot be loaded.
    Platform::CResourceRegistration empty("BIN", "#101", nullptr, 0);
    Platform::ResourceHandle found = Platform::FindResource(101, "BIN");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(Platform::LoadResource(found), nullptr);
}

TEST(Resources, ALaterRegistration_HidesAnEarlierOne_WhileItLives)
{
    static const char first[] = "first";
    static const char second[] = "second";
    Platform::CResourceRegistration original("BIN", "#101", first, sizeof first);
    {
        Platform::CResourceRegistration replacement("BIN", "#101", second, sizeof second);
        EXPECT_STREQ(static_cast<const char*>(Platform::LockResource(
                         Platform::LoadResource(Platform::FindResource(101, "BIN")))),
                     "second");
    }
    EXPECT_STREQ(static_cast<const char*>(Platform::LockResource(
                     Platform::LoadResource(Platform::FindResource(101, "BIN")))),
                 "first");
}
