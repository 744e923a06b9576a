// The OS image this build carries in the tool (target os_image) passes the start-up checks
// and reports the version and build the build was configured with.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "image/BinFile.h"
#include "image/CabFile.h"

namespace {

TEST(CarriedImage, PassesTheChecks_WithTheConfiguredVersionAndBuild)
{
    std::ifstream in(CARRIED_IMAGE_PATH, std::ios::binary);
    ASSERT_TRUE(in) << "cannot open " << CARRIED_IMAGE_PATH;
    const std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    const Quorl::CCabFile cab(image.data(), static_cast<std::uint32_t>(image.size()));
    ASSERT_TRUE(cab.IsValid());
    ASSERT_TRUE(cab.IsPresent(0));
    ASSERT_NE(cab.GetOffset(0), 0u);
    const Quorl::CBinFile os(image.data() + cab.GetOffset(0), cab.GetSize(0));
    ASSERT_TRUE(os.IsValid());
    EXPECT_EQ(os.GetVersion(), CARRIED_IMAGE_VERSION);
    EXPECT_EQ(os.GetBuild(), CARRIED_IMAGE_BUILD);
}

}  // namespace
