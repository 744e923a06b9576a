/*
 * Builds a small OS file in memory, changes bytes in it and checks what CBinFile makes of it. The
 * table cases each change a fresh file and state whether IsValid should still accept it. Cases
 * aimed at a rule other than the header checksum recompute that checksum after changing the
 * header, so that a refusal comes from the rule under test. The other tests read the header and
 * records through the getters, try a short file and an index outside the table, and change the
 * covered bytes one by one.
 */
#include "image/BinFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>

#include "ImageBytes.h"
#include "osimage/OsImageBuilder.h"

using ImageTest::Bytes;
using ImageTest::GetU32;
using ImageTest::PutU32;
using ImageTest::RecordField;
using ImageTest::ResealHeader;
using OsImage::COsImageBuilder;
using Quorl::CBinFile;
using Quorl::CBinSection;

namespace {

// Section indexes of the fixture file.
constexpr std::size_t kSra0 = 0, kCode = 1, kSra1 = 2;

// A small OS file: SRA0 and SRA1 stored as they are, CODE compressed, between them.
Bytes MakeFile()
{
    // CODE lies in the middle, and SRA1 ends where the file ends; the cases that cut the file or
    // move a section past its end rely on that. The compressed length of CODE is not known here,
    // so tests read it back from the record.
    return COsImageBuilder::BuildBinFile(205, 1234,
                                         {COsImageBuilder::MakeSection("SRA0", 0x20000000, false, 64, 1),
                                          COsImageBuilder::MakeSection("CODE", 0x30000400, true, 300, 2),
                                          COsImageBuilder::MakeSection("SRA1", 0x20000800, false, 40, 3)});
}

bool IsValid(const Bytes& file)
{
    return CBinFile(file.data(), static_cast<std::uint32_t>(file.size())).IsValid();
}

// The array type takes a literal of four characters and its terminator, of which the four are
// copied. A name may therefore contain a zero byte.
void Rename(Bytes& file, std::size_t section, const char (&name)[5])
{
    std::copy(name, name + 4, file.begin() + RecordField(section, ImageTest::kNameField));
    ResealHeader(file);
}

void SetRecordField(Bytes& file, std::size_t section, std::size_t field, std::uint32_t value)
{
    PutU32(file, RecordField(section, field), value);
    ResealHeader(file);
}

// The name also becomes part of the test's name, so it has to be unique in the table and made of
// letters, digits and underscores.
struct ChangeCase {
    const char* name;
    std::function<void(Bytes&)> change;
    bool valid;
};

std::ostream& operator<<(std::ostream& out, const ChangeCase& c) { return out << c.name; }

class BinFileChange : public testing::TestWithParam<ChangeCase> {};

TEST_P(BinFileChange, IsValid_FollowsTheFileRules)
{
    Bytes file = MakeFile();
    GetParam().change(file);
    EXPECT_EQ(IsValid(file), GetParam().valid);
}

// Numbers are stored high byte first, so bytes 0 and 1 of a checksum field hold the untested high
// 16 bits and bytes 2 and 3 the low ones. SRA1 is 40 bytes long: at offset size - 39 it ends at
// size + 1, one byte too far. At offset 0xFFFFFFF0 its end wraps to 0x18 in 32 bits, which would
// look like a place inside the file. With a section count of 2 the third record is ignored, bad
// name and all. Some literals are split before a digit that would otherwise join the escape.
INSTANTIATE_TEST_SUITE_P(Tables, BinFileChange, testing::Values(
    ChangeCase{"Unchanged", [](Bytes&) {}, true},
    ChangeCase{"VersionBuildAndByte3AreNotCovered",
               [](Bytes& f) { f[0] ^= 0x11; f[1] ^= 0x22; f[3] = 0x7F; f[4] ^= 0x33; f[5] ^= 0x44; }, true},
    ChangeCase{"HeaderChecksumOffByOne", [](Bytes& f) { ++f[7]; }, false},
    ChangeCase{"ReservedHeaderByte8Changed", [](Bytes& f) { f[8] = 1; }, false},
    ChangeCase{"UnusedRecordChanged", [](Bytes& f) { f[RecordField(15, 43)] = 1; }, false},
    ChangeCase{"UnusedRecordChangedAndResealed", [](Bytes& f) { f[RecordField(15, 43)] = 1; ResealHeader(f); }, true},
    ChangeCase{"Format0", [](Bytes& f) { f[2] = 0; ResealHeader(f); }, false},
    ChangeCase{"Format2", [](Bytes& f) { f[2] = 2; ResealHeader(f); }, false},
    ChangeCase{"NoSections", [](Bytes& f) { f[19] = 0; ResealHeader(f); }, false},
    ChangeCase{"CountCutsBeforeBrokenRecord",
               [](Bytes& f) { f[19] = 2; Rename(f, kSra1, "\x7F\x7F\x7F\x7F"); }, true},
    ChangeCase{"SixteenSectionsWithGarbageRecords", [](Bytes& f) { f[19] = 16; ResealHeader(f); }, false},
    ChangeCase{"SeventeenSections", [](Bytes& f) { f[19] = 17; ResealHeader(f); }, false},
    ChangeCase{"SectionCount255", [](Bytes& f) { f[19] = 255; ResealHeader(f); }, false},
    ChangeCase{"TwoCodeSections", [](Bytes& f) { Rename(f, kSra0, "CODE"); }, false},
    ChangeCase{"NoCodeSection", [](Bytes& f) { Rename(f, kCode, "CODF"); }, false},
    ChangeCase{"LowerCaseCodeIsNotCode", [](Bytes& f) { Rename(f, kCode, "code"); }, false},
    ChangeCase{"NameWithSpaceAndTilde", [](Bytes& f) { Rename(f, kSra0, " AB~"); }, true},
    ChangeCase{"NameWithCharacter1F", [](Bytes& f) { Rename(f, kSra0, "SRA\x1F"); }, false},
    ChangeCase{"NameWithCharacter7F", [](Bytes& f) { Rename(f, kSra1, "\x7FRA1"); }, false},
    ChangeCase{"NameWithAccentedLetter", [](Bytes& f) { Rename(f, kSra1, "SR\xC9" "1"); }, false},
    ChangeCase{"NameWithZeroByte", [](Bytes& f) { Rename(f, kSra0, "SR\0" "0"); }, false},
    ChangeCase{"CompressedCodeChecksumIsNotTested",
               [](Bytes& f) { SetRecordField(f, kCode, ImageTest::kChecksumField, 0); }, true},
    ChangeCase{"StoredChecksumHigh16BitsNotTested",
               [](Bytes& f) { f[RecordField(kCode, ImageTest::kStoredChecksumField)] ^= 0xFF; ResealHeader(f); }, true},
    ChangeCase{"StoredChecksumLow16BitsTested",
               [](Bytes& f) { f[RecordField(kCode, ImageTest::kStoredChecksumField) + 3] ^= 1; ResealHeader(f); }, false},
    ChangeCase{"ChecksumHigh16BitsNotTested",
               [](Bytes& f) { f[RecordField(kSra0, ImageTest::kChecksumField) + 1] ^= 0xFF; ResealHeader(f); }, true},
    ChangeCase{"ChecksumLow16BitsTested",
               [](Bytes& f) { f[RecordField(kSra0, ImageTest::kChecksumField) + 2] ^= 1; ResealHeader(f); }, false},
    ChangeCase{"StoredSizeOnUncompressedSection",
               [](Bytes& f) { SetRecordField(f, kSra0, ImageTest::kStoredSizeField, 64); }, false},
    ChangeCase{"CompressedSectionOneByteShorter",
               [](Bytes& f) {
                   // The builder decides the compressed length, so it is read from the record and
                   // lowered by one; offset and data stay as they are.
                   const std::size_t at = RecordField(kCode, ImageTest::kStoredSizeField);
                   SetRecordField(f, kCode, ImageTest::kStoredSizeField, GetU32(f, at) - 1);
               }, false},
    ChangeCase{"SectionOffsetPastTheEnd",
               [](Bytes& f) { SetRecordField(f, kSra1, ImageTest::kOffsetField, static_cast<std::uint32_t>(f.size())); }, false},
    ChangeCase{"SectionEndOneBytePastTheEnd",
               [](Bytes& f) { SetRecordField(f, kSra1, ImageTest::kOffsetField, static_cast<std::uint32_t>(f.size() - 39)); }, false},
    ChangeCase{"SectionOffsetPlusSizeWraps32Bits",
               [](Bytes& f) { SetRecordField(f, kSra1, ImageTest::kOffsetField, 0xFFFFFFF0); }, false},
    ChangeCase{"SectionSizeFFFFFFFF",
               [](Bytes& f) { SetRecordField(f, kSra0, ImageTest::kSizeField, 0xFFFFFFFF); }, false},
    ChangeCase{"LastSectionTruncated", [](Bytes& f) { f.pop_back(); }, false},
    ChangeCase{"BytesBehindTheSectionsAreNotCovered", [](Bytes& f) { f.push_back(0x42); }, true},
    ChangeCase{"ShorterThanTheHeader", [](Bytes& f) { f.resize(723); }, false},
    ChangeCase{"Empty", [](Bytes& f) { f.clear(); }, false},
    ChangeCase{"ErasedMemory", [](Bytes& f) { std::fill(f.begin(), f.end(), 0xFF); }, false}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

TEST(BinFile, BlankHeaderWithMatchingChecksum_IsInvalid)
{
    // Bytes 8..723 sum to 0, so the checksum that matches them is FFFF: all 8 leading bytes FF.
    Bytes file(ImageTest::kHeaderSize, 0);
    std::fill(file.begin(), file.begin() + 8, 0xFF);
    // The section count, byte 19, is 0 here, so a checksum that fits is not enough: a blank header
    // is still refused.
    EXPECT_FALSE(IsValid(file));
}

TEST(BinFile, Header_ReadsEveryFieldInOrder)
{
    const Bytes file = MakeFile();
    const CBinFile bin(file.data(), static_cast<std::uint32_t>(file.size()));
    EXPECT_EQ(bin.GetVersion(), 205);
    EXPECT_EQ(bin.GetBuild(), 1234);
    EXPECT_EQ(bin.GetSectionCount(), 3);
    // The caller's own pointer comes back, not a copy, so the buffer must outlive the use of it.
    EXPECT_EQ(bin.GetData(), file.data());
    EXPECT_EQ(bin.GetSize(), file.size());

    const CBinSection code = bin.GetSection(kCode);
    EXPECT_EQ(std::string(code.name, code.name + 4), "CODE");
    EXPECT_TRUE(code.IsCode());
    EXPECT_TRUE(code.IsCompressed());
    EXPECT_EQ(code.offset, GetU32(file, RecordField(kCode, ImageTest::kOffsetField)));
    EXPECT_EQ(code.size, 300u);
    EXPECT_EQ(code.loadAddress, 0x30000400u);
    EXPECT_EQ(code.storedSize, GetU32(file, RecordField(kCode, ImageTest::kStoredSizeField)));
    EXPECT_EQ(code.storedChecksum, GetU32(file, RecordField(kCode, ImageTest::kStoredChecksumField)));

    const CBinSection sra1 = bin.GetSection(kSra1);
    EXPECT_FALSE(sra1.IsCode());
    EXPECT_FALSE(sra1.IsCompressed());
    EXPECT_EQ(sra1.size, 40u);
    EXPECT_EQ(sra1.loadAddress, 0x20000800u);
    EXPECT_EQ(sra1.offset + sra1.size, file.size());
}

TEST(BinFile, ReservedBytes_AreReadIntoTheRecord)
{
    Bytes file = MakeFile();
    // The reserved bytes are 28 to 43 of the record, filled with 0xA0 to 0xAF. The header is not
    // resealed, as GetSection does not depend on its checksum.
    for (std::size_t i = 0; i < 16; ++i)
        file[RecordField(kSra0, 28 + i)] = static_cast<std::uint8_t>(0xA0 + i);
    const CBinFile bin(file.data(), static_cast<std::uint32_t>(file.size()));
    const CBinSection sra0 = bin.GetSection(kSra0);
    EXPECT_EQ(sra0.reserved[0], 0xA0);
    EXPECT_EQ(sra0.reserved[15], 0xAF);
}

TEST(BinFile, SectionIndexOutsideTheTable_GivesAnEmptyRecord)
{
    const Bytes file = MakeFile();
    // Index 16 is the first one outside, as the table holds records 0 to 15. The record is copied
    // into none, so it outlasts the temporary CBinFile.
    const CBinSection none = CBinFile(file.data(), static_cast<std::uint32_t>(file.size())).GetSection(16);
    EXPECT_EQ(none.size, 0u);
    EXPECT_EQ(none.offset, 0u);
    EXPECT_FALSE(none.IsCode());
}

TEST(BinFile, ShorterThanTheHeader_KeepsAClearedHeader)
{
    Bytes file = MakeFile();
    // One byte short is enough: the header is read whole or not at all. The version bytes are
    // still in the buffer, yet GetVersion gives 0 and not 205.
    file.resize(ImageTest::kHeaderSize - 1);
    const CBinFile bin(file.data(), static_cast<std::uint32_t>(file.size()));
    EXPECT_EQ(bin.GetVersion(), 0);
    EXPECT_EQ(bin.GetSectionCount(), 0);
    EXPECT_FALSE(bin.IsValid());
}

TEST(BinFile, EveryCoveredByte_WhenChanged_MakesTheFileInvalid)
{
    Bytes file = MakeFile();
    // If the file were not valid to begin with, the checks in the loop would pass for the wrong
    // reason.
    ASSERT_TRUE(IsValid(file));
    for (const auto& [begin, end] : ImageTest::CoveredRanges(file)) {
        for (std::size_t i = begin; i < end; ++i) {
            const std::uint8_t original = file[i];
            // Adding 1 gives a different value whatever the byte was; 0xFF becomes 0x00 through
            // the cast.
            file[i] = static_cast<std::uint8_t>(original + 1);
            EXPECT_FALSE(IsValid(file)) << "byte " << i << " changed";
            file[i] = original;
        }
    }
    EXPECT_TRUE(IsValid(file));
}

}  // namespace
