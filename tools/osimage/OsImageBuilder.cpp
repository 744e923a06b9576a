/*
 * Assembles a complete OS image in memory, from generated section content up to the outer
 * container. Build() splits the payload size into sections, BuildBinFile() turns each group of
 * sections into a file with header, records and checksums, and BuildContainer() puts an offset
 * table in front of the files. Numbers are stored high byte first. Offsets are taken from the
 * current length of the growing buffer, so each record must be written before its bytes are
 * appended.
 */
#include "osimage/OsImageBuilder.h"

#include "osimage/SectionCompression.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace OsImage {
namespace {

constexpr std::uint8_t kFormat = 1;
constexpr std::size_t kSectionCountOffset = 19;
// Sixteen records of 44 bytes from here end at 20 + 704 = 724, exactly the header size.
constexpr std::size_t kSectionsOffset = 20;
// The checksum occupies bytes 6 and 7, just ahead of the range it covers, so storing it does not
// change the sum. Version, format and build lie before that range too.
constexpr std::size_t kChecksumOffset = 6;
constexpr std::size_t kCoveredStart = 8;  // the header checksum covers bytes 8..723

// Drops everything above the low 16 bits, which the header checksum relies on: 0xFFFFFFFC is
// stored as FF FC.
void PutU16(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

void PutU32(std::uint8_t* at, std::uint32_t value)
{
    PutU16(at, value >> 16);
    PutU16(at + 2, value);
}

// The checks compare the low 16 bits of the complement of a 32-bit byte sum (sections)
// or of a 16-bit byte sum (header); both come from this one sum.
std::uint32_t ComplementedSum(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to)
{
    // Wrapping is harmless, as carries only move upwards and the low 16 bits equal those of a
    // 16-bit sum. Bytes 01 02 give 3, complemented 0xFFFFFFFC; an empty range gives 0xFFFFFFFF.
    std::uint32_t sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += bytes[i];
    return ~sum;
}

std::uint32_t ComplementedSum(const std::vector<std::uint8_t>& bytes)
{
    return ComplementedSum(bytes, 0, bytes.size());
}

void RequireAddressable(std::size_t size)
{
    if (size > std::numeric_limits<std::uint32_t>::max())
        throw std::invalid_argument("OS image larger than its 32-bit offsets can address");
}

// Throws where a plain cast would silently cut an offset or size.
std::uint32_t ToU32(std::size_t value)
{
    RequireAddressable(value);
    return static_cast<std::uint32_t>(value);
}

}  // namespace

// The array reference makes the compiler reject a literal that is not four characters long; the
// terminating null is not copied.
COsImageBuilder::Section COsImageBuilder::MakeSection(const char (&name)[5], std::uint32_t loadAddress,
                                                      bool compressed, std::size_t contentSize, std::uint64_t seed)
{
    Section section;
    for (std::size_t i = 0; i < 4; ++i)
        section.name[i] = static_cast<std::uint8_t>(name[i]);
    section.loadAddress = loadAddress;
    section.compressed = compressed;
    section.content = MakeContent(contentSize, seed);
    return section;
}

std::vector<std::uint8_t> COsImageBuilder::MakeContent(std::size_t size, std::uint64_t seed)
{
    // splitmix64: good spread from any seed, including 0.
    std::uint64_t state = seed;
    auto next = [&state] {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    std::vector<std::uint8_t> content(size);
    // Each group of eight bytes uses two generator words, even a partial last group. A byte
    // therefore depends only on seed and position, and a shorter content is a prefix of a longer
    // one with the same seed.
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t word = next();
        // About one byte in eight is zero, as in machine code; the rest is noise, so deflate
        // saves only a few percent.
        const std::uint64_t zeroDice = next();
        for (std::size_t b = 0; b < 8 && i + b < size; ++b) {
            // Each byte takes its own three bits of the word, the last at shift 21, and becomes
            // zero when all three are clear.
            const bool zero = ((zeroDice >> (3 * b)) & 0x7) == 0;
            content[i + b] = zero ? 0 : static_cast<std::uint8_t>(word >> (8 * b));
        }
    }
    return content;
}

std::vector<std::uint8_t> COsImageBuilder::BuildBinFile(std::uint16_t version, std::uint16_t build,
                                                        const std::vector<Section>& sections,
                                                        const std::vector<std::uint8_t>& trailer)
{
    // A seventeenth record would be written past the end of the header.
    if (sections.size() > kMaxSections)
        throw std::invalid_argument("an OS file holds at most 16 sections");

    // Zero filling leaves unused records and unassigned header bytes at 0.
    std::vector<std::uint8_t> file(kHeaderSize, 0);
    PutU16(&file[0], version);
    file[2] = kFormat;
    PutU16(&file[4], build);
    file[kSectionCountOffset] = static_cast<std::uint8_t>(sections.size());

    for (std::size_t i = 0; i < sections.size(); ++i) {
        const Section& section = sections[i];
        std::vector<std::uint8_t> stored;
        if (section.compressed)
            stored = CompressSection(section.content.data(), section.content.size());
        // This pointer is valid only until the insert below, which may reallocate the buffer. It
        // is fetched anew for each section, and all record fields are written before the insert.
        std::uint8_t* record = &file[kSectionsOffset + i * kSectionRecordSize];
        for (std::size_t c = 0; c < 4; ++c)
            record[c] = section.name[c];
        // The current end of the file is where this section's bytes will start; for the first
        // section that is 724.
        PutU32(record + 4, ToU32(file.size()));
        PutU32(record + 8, ToU32(section.content.size()));
        PutU32(record + 12, section.loadAddress);
        // Filled for compressed sections too: the update program can test the unpacked bytes.
        PutU32(record + 16, ComplementedSum(section.content));
        PutU32(record + 20, section.compressed ? ToU32(stored.size()) : 0);
        PutU32(record + 24, section.compressed ? ComplementedSum(stored) : 0);
        const std::vector<std::uint8_t>& bytes = section.compressed ? stored : section.content;
        file.insert(file.end(), bytes.begin(), bytes.end());
    }
    // No record describes the trailer; it only lengthens the file.
    file.insert(file.end(), trailer.begin(), trailer.end());
    RequireAddressable(file.size());

    // Must come after the loop, because the covered range includes the section count and every
    // record.
    PutU16(&file[kChecksumOffset], ComplementedSum(file, kCoveredStart, kHeaderSize));
    return file;
}

std::vector<std::uint8_t> COsImageBuilder::BuildContainer(const std::vector<std::vector<std::uint8_t>>& entries)
{
    if (entries.size() > 4)
        throw std::invalid_argument("a container holds at most four entries");

    std::vector<std::uint8_t> image(kTableSize, 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Taken before the entry is appended, so it is the entry's own start. Entries of 100 and
        // 50 bytes get offsets 32 and 132, and the image ends at 182.
        PutU32(&image[i * 8], ToU32(image.size()));
        PutU32(&image[i * 8 + 4], ToU32(entries[i].size()));
        image.insert(image.end(), entries[i].begin(), entries[i].end());
        RequireAddressable(image.size());
    }
    return image;
}

std::vector<std::uint8_t> COsImageBuilder::Build(std::uint16_t version, std::uint16_t build,
                                                 std::uint32_t payloadSize, std::uint32_t seed)
{
    if (payloadSize > kMaxPayloadSize)
        throw std::invalid_argument("payload size above 1 GiB");

    const std::uint32_t sraSize = std::min(payloadSize / 16, kMaxSraSize);
    const std::uint32_t secondCodeSize = payloadSize / 8;
    // Takes the rounding remainders, so the parts add up to the payload exactly. For 65536: SRA
    // 2048 each (capped from 4096), second CODE 8192, this one 53248. The other parts take at most
    // a quarter, so the subtraction cannot wrap.
    const std::uint32_t codeSize = payloadSize - 2 * sraSize - secondCodeSize;

    // Each section gets its own stream, so changing one size leaves the others' bytes alone.
    const std::uint64_t base = static_cast<std::uint64_t>(seed) << 8;
    // The shift by 8 leaves the low byte free for stream numbers 1 to 4, so different seeds never
    // share a stream.
    const std::vector<Section> os = {
        MakeSection("SRA0", kSra0Address, false, sraSize, base + 1),
        MakeSection("SRA1", kSra1Address, false, sraSize, base + 2),
        MakeSection("CODE", kCodeAddress, true, codeSize, base + 3),
    };
    const std::vector<Section> second = {
        MakeSection("CODE", kCodeAddress, true, secondCodeSize, base + 4),
    };
    return BuildContainer({BuildBinFile(version, build, os),
                           BuildBinFile(version, build, second, {0x00})});
}

}  // namespace OsImage
