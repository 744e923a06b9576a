/*
 * Checks that InflatesToExactly accepts a stored section only if the stream is complete, ends with
 * the last stored byte and unpacks to the expected size. A table of cases starts from one good
 * stream, changes it or the expected size, and compares the verdict. Separate tests take the
 * extremes: no content at all, and content that packs extremely well.
 */
#include "osimage/SectionCompression.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "osimage/OsImageBuilder.h"

using OsImage::CompressSection;
using OsImage::InflatesToExactly;

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kContentSize = 100000;

struct StreamCase {
    const char* name;
    // Edits the compressed stream in place before the check; cases that vary only the expected
    // size leave it empty.
    std::function<void(Bytes&)> change;
    std::size_t expectedSize;
    bool inflates;
};

// Lets the test framework print a case by its name in failure messages instead of dumping the
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const StreamCase& c) { return out << c.name; }

class SectionStream : public testing::TestWithParam<StreamCase> {};

TEST_P(SectionStream, InflatesToExactly_OnlyForACompleteStreamOfThatSize)
{
    // The temporary content lives until the end of this statement, long enough for its pointer to
    // be read. The fixed seed gives each case the same stream.
    Bytes stored = CompressSection(OsImage::COsImageBuilder::MakeContent(kContentSize, 1).data(), kContentSize);
    GetParam().change(stored);
    EXPECT_EQ(InflatesToExactly(stored.data(), stored.size(), GetParam().expectedSize), GetParam().inflates);
}

INSTANTIATE_TEST_SUITE_P(Tables, SectionStream, testing::Values(
    StreamCase{"AsCompressed", [](Bytes&) {}, kContentSize, true},
    StreamCase{"ExpectedOneByteMore", [](Bytes&) {}, kContentSize + 1, false},
    StreamCase{"ExpectedOneByteLess", [](Bytes&) {}, kContentSize - 1, false},
    StreamCase{"ExpectedZero", [](Bytes&) {}, 0, false},
    StreamCase{"LastByteMissing", [](Bytes& s) { s.pop_back(); }, kContentSize, false},
    StreamCase{"HalfMissing", [](Bytes& s) { s.resize(s.size() / 2); }, kContentSize, false},
    StreamCase{"ByteBehindTheStream", [](Bytes& s) { s.push_back(0); }, kContentSize, false},
    StreamCase{"ContentByteDamaged", [](Bytes& s) { s[s.size() / 2] ^= 0x10; }, kContentSize, false},
    StreamCase{"ChecksumDamaged", [](Bytes& s) { s.back() ^= 1; }, kContentSize, false},
    StreamCase{"HeaderDamaged", [](Bytes& s) { s[0] = 0x00; }, kContentSize, false},
    StreamCase{"Empty", [](Bytes& s) { s.clear(); }, 0, false}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// Empty content still yields a real stream that unpacks to 0 bytes, whereas the table's Empty
// case, with no stored bytes, is refused for the same expected size.
TEST(SectionCompression, EmptyContent_InflatesToZeroBytes)
{
    const Bytes stored = CompressSection(nullptr, 0);
    EXPECT_TRUE(InflatesToExactly(stored.data(), stored.size(), 0));
    EXPECT_FALSE(InflatesToExactly(stored.data(), stored.size(), 1));
}

TEST(SectionCompression, StreamThatUnpacksFarBeyondTheExpectedSize_IsRefused)
{
    const Bytes zeros(16u << 20, 0);
    const Bytes stored = CompressSection(zeros.data(), zeros.size());
    // Makes sure the premise holds: 16777216 zeros pack into less than 65536 bytes, a ratio above
    // 256. The expected size of 1000 is then passed long before the stream ends.
    ASSERT_LT(stored.size(), 64u * 1024);
    EXPECT_FALSE(InflatesToExactly(stored.data(), stored.size(), 1000));
    EXPECT_TRUE(InflatesToExactly(stored.data(), stored.size(), zeros.size()));
}

}  // namespace
