/*
 * Images are built in memory and read back through the readers CCabFile and CBinFile, so builder
 * and readers must agree on the format. The helpers follow the start-up path: the container table
 * gives offset and size of an entry, and an OS file is opened on those bytes. The tests then look
 * at layout, compressed streams, payload split, repeatability and refused sizes. One test damages
 * single bytes, using the ranges that ImageBytes.h works out without the builder, so a mistake in
 * the builder's checksums cannot hide itself.
 */
#include "osimage/OsImageBuilder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ImageBytes.h"
#include "image/BinFile.h"
#include "image/CabFile.h"
#include "osimage/SectionCompression.h"

using ImageTest::Bytes;
using OsImage::COsImageBuilder;
using Quorl::CBinFile;
using Quorl::CBinSection;
using Quorl::CCabFile;

namespace {

std::uint32_t Size32(const Bytes& bytes) { return static_cast<std::uint32_t>(bytes.size()); }

// Takes offset and size from the table without asking whether the entry is there. An unused entry
// has offset 0 and size 0, so callers establish first that the index is in use.
CBinFile Entry(const Bytes& image, unsigned index)
{
    const CCabFile cab(image.data(), Size32(image));
    return CBinFile(image.data() + cab.GetOffset(index), cab.GetSize(index));
}

// The name field is four bytes with no room for a terminator, so the string is cut by length and
// not by a zero byte.
std::string Name(const CBinSection& section) { return std::string(section.name, section.name + 4); }

// What the update engine checks at start-up: the table, then the OS file in entry 0.
bool PassesStartupChecks(const Bytes& image)
{
    const CCabFile cab(image.data(), Size32(image));
    // The order matters: Entry runs last, after the table has been found valid and entry 0 present
    // with an offset other than 0.
    return cab.IsValid() && cab.IsPresent(0) && cab.GetOffset(0) != 0 && Entry(image, 0).IsValid();
}

TEST(OsImageBuilder, Image_HasTheLayoutOfTheCarriedResource)
{
    const Bytes image = COsImageBuilder::Build(205, 1234, 64 * 1024, 7);
    const CCabFile cab(image.data(), Size32(image));
    ASSERT_TRUE(cab.IsValid());
    // Together these three lines allow no gap: the first file starts at 32, the second where the
    // first ends, and the second ends with the image.
    EXPECT_EQ(cab.GetOffset(0), 32u);
    EXPECT_EQ(cab.GetOffset(1), cab.GetOffset(0) + cab.GetSize(0));
    EXPECT_EQ(cab.GetOffset(1) + cab.GetSize(1), image.size());
    for (unsigned i : {2u, 3u}) {
        EXPECT_EQ(cab.GetOffset(i), 0u);
        EXPECT_EQ(cab.GetSize(i), 0u);
    }

    const CBinFile os = Entry(image, 0);
    ASSERT_TRUE(os.IsValid());
    EXPECT_EQ(os.GetVersion(), 205);
    EXPECT_EQ(os.GetBuild(), 1234);
    ASSERT_EQ(os.GetSectionCount(), 3);
    const struct {
        const char* name;
        std::uint32_t address;
        bool compressed;
    } expected[] = {{"SRA0", 0x20000000, false}, {"SRA1", 0x20000800, false}, {"CODE", 0x30000400, true}};
    for (unsigned i = 0; i < 3; ++i) {
        const CBinSection section = os.GetSection(i);
        EXPECT_EQ(Name(section), expected[i].name);
        EXPECT_EQ(section.loadAddress, expected[i].address);
        EXPECT_EQ(section.IsCompressed(), expected[i].compressed);
    }
    // SRA0 loads at 0x20000000 and SRA1 at 0x20000800, so a first section above 0x800 (2048) bytes
    // would run into the second one in memory.
    EXPECT_LE(os.GetSection(0).size, 0x800u);

    const CBinFile second = Entry(image, 1);
    ASSERT_TRUE(second.IsValid());
    ASSERT_EQ(second.GetSectionCount(), 1);
    const CBinSection code = second.GetSection(0);
    EXPECT_EQ(Name(code), "CODE");
    EXPECT_EQ(code.loadAddress, 0x30000400u);
    EXPECT_TRUE(code.IsCompressed());
    // One further byte behind the section data.
    EXPECT_EQ(code.offset + code.storedSize + 1, second.GetSize());
}

TEST(OsImageBuilder, CompressedSections_InflateToExactlyTheirSize)
{
    const Bytes image = COsImageBuilder::Build(205, 1234, 256 * 1024, 3);
    for (unsigned entry : {0u, 1u}) {
        const CBinFile file = Entry(image, entry);
        for (unsigned i = 0; i < file.GetSectionCount(); ++i) {
            const CBinSection s = file.GetSection(i);
            if (!s.IsCompressed())
                continue;
            const std::uint8_t* stored = file.GetData() + s.offset;
            EXPECT_TRUE(OsImage::InflatesToExactly(stored, s.storedSize, s.size)) << entry << "/" << i;
            // One byte more and one byte less must both fail, which shows that the recorded size
            // is exact and not just an upper limit.
            EXPECT_FALSE(OsImage::InflatesToExactly(stored, s.storedSize, s.size + 1));
            EXPECT_FALSE(OsImage::InflatesToExactly(stored, s.storedSize, s.size - 1));
        }
    }
}

// The sum uses each section's unpacked size, so it must equal the payload whatever compression
// does. For 1048576 bytes the image must stay above about 943718 and below about 1061061 bytes,
// which leaves room for headers but not for content that packs well.
TEST(OsImageBuilder, Payload_IsSplitOverTheSectionsAndBarelyCompresses)
{
    const std::uint32_t payload = 1024 * 1024;
    const Bytes image = COsImageBuilder::Build(205, 1234, payload, 11);
    std::uint64_t content = 0;
    for (unsigned entry : {0u, 1u}) {
        const CBinFile file = Entry(image, entry);
        for (unsigned i = 0; i < file.GetSectionCount(); ++i)
            content += file.GetSection(i).size;
    }
    EXPECT_EQ(content, payload);
    EXPECT_GT(image.size(), payload * 0.9);
    EXPECT_LT(image.size(), payload * 1.01 + 2000);
}

TEST(OsImageBuilder, SameArguments_GiveTheSameBytes_OtherSeedOthers)
{
    const Bytes a = COsImageBuilder::Build(300, 7, 20000, 5);
    EXPECT_EQ(a, COsImageBuilder::Build(300, 7, 20000, 5));
    const Bytes b = COsImageBuilder::Build(300, 7, 20000, 6);
    // The second image has to be valid in itself, otherwise a broken image would also count as a
    // different one.
    ASSERT_TRUE(PassesStartupChecks(b));
    EXPECT_NE(a, b);
}

class OsImageBuilderSizes : public testing::TestWithParam<std::uint32_t> {};

TEST_P(OsImageBuilderSizes, AnyPayload_PassesTheChecks)
{
    // The parameter serves as payload size and as seed. Version 0xFFFF has all 16 bits set, so a
    // reader that narrowed or sign-extended the field would not return it unchanged.
    const Bytes image = COsImageBuilder::Build(0xFFFF, 0, GetParam(), GetParam());
    EXPECT_TRUE(PassesStartupChecks(image));
    EXPECT_TRUE(Entry(image, 1).IsValid());
    EXPECT_EQ(Entry(image, 0).GetVersion(), 0xFFFF);
}

// The sizes include an empty payload, a single byte and both neighbours of 16, where splitting
// over sections is most likely to leave an empty or uneven part.
INSTANTIATE_TEST_SUITE_P(Payloads, OsImageBuilderSizes, testing::Values(0u, 1u, 15u, 16u, 17u, 4097u, 100000u));

TEST(OsImageBuilder, EveryCoveredByteOfBothFiles_WhenChanged_FailsTheChecks)
{
    Bytes image = COsImageBuilder::Build(205, 1234, 3000, 9);
    const CCabFile cab(image.data(), Size32(image));
    for (unsigned entry : {0u, 1u}) {
        const std::size_t base = cab.GetOffset(entry);
        // The ranges are taken from a copy made before any damage, because section offsets and
        // sizes are themselves among the bytes changed below.
        const Bytes file(image.begin() + base, image.begin() + base + cab.GetSize(entry));
        for (const auto& [begin, end] : ImageTest::CoveredRanges(file)) {
            for (std::size_t i = base + begin; i < base + end; ++i) {
                const std::uint8_t original = image[i];
                // XOR with a value other than 0 changes any byte, for example 0x00 to 0x5A and
                // 0xFF to 0xA5. The byte is put back before the next one, so each failure belongs
                // to a single changed byte.
                image[i] = static_cast<std::uint8_t>(original ^ 0x5A);
                EXPECT_FALSE(Entry(image, entry).IsValid()) << "entry " << entry << ", byte " << i;
                image[i] = original;
            }
        }
    }
    EXPECT_TRUE(PassesStartupChecks(image));
}

TEST(OsImageBuilder, SizesTheFormatCannotHold_AreRefused)
{
    EXPECT_THROW(COsImageBuilder::Build(1, 1, COsImageBuilder::kMaxPayloadSize + 1, 1), std::invalid_argument);
    // Sixteen records of 44 bytes from offset 20 end at 724, exactly the header size, so a
    // seventeenth has no place.
    const std::vector<COsImageBuilder::Section> seventeen(17);
    EXPECT_THROW(COsImageBuilder::BuildBinFile(1, 1, seventeen), std::invalid_argument);
    EXPECT_THROW(COsImageBuilder::BuildContainer({{1}, {2}, {3}, {4}, {5}}), std::invalid_argument);
}

}  // namespace
