#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace OsImage {

// Builds OS images in memory, in the container format the tool carries and the instrument's
// update program accepts: a table of four entries, entry 0 the OS file, entry 1 a second
// file. Every checksum of the format is filled in, so the result passes the container and
// file checks; compressed sections are zlib streams (see SectionCompression.h).
//
// Used at build time (os-image-builder makes the image the tool carries), by tests,
// benchmarks and the simulated instrument. Pure computation: nothing blocks on I/O, any
// thread may call it, the results belong to the caller. Errors are thrown:
// std::invalid_argument for sizes the format cannot hold, std::runtime_error when zlib fails.
class COsImageBuilder
{
public:
    static constexpr std::size_t kTableSize = 32;           // container: 4 x (offset, size)
    static constexpr std::size_t kHeaderSize = 724;          // OS file header
    static constexpr std::size_t kSectionRecordSize = 44;
    static constexpr std::size_t kMaxSections = 16;
    static constexpr std::uint32_t kMaxPayloadSize = 1u << 30;

    static constexpr std::uint32_t kSra0Address = 0x20000000;
    static constexpr std::uint32_t kSra1Address = 0x20000800;
    static constexpr std::uint32_t kCodeAddress = 0x30000400;
    // The SRA sections hold at most the 2 KiB between their load addresses.
    static constexpr std::uint32_t kMaxSraSize = kSra1Address - kSra0Address;

    // One section of an OS file as the builder is asked to store it.
    struct Section {
        std::array<std::uint8_t, 4> name{};
        std::uint32_t loadAddress = 0;
        bool compressed = false;
        std::vector<std::uint8_t> content;
    };

    // The whole image: entry 0 an OS file with "SRA0" and "SRA1" stored uncompressed and a
    // compressed "CODE"; entry 1 a second file with one compressed "CODE" section followed
    // by one further byte. `payloadSize` is the sum of the sections' content sizes, split
    // as: SRA0 and SRA1 each payloadSize / 16 (at most 2 KiB), entry 1's CODE
    // payloadSize / 8, entry 0's CODE the rest. The content is pseudo-random, derived from
    // `seed` only (the same arguments always give the same bytes), and compresses by a few
    // percent at most, so the image is about as large as its payload.
    static std::vector<std::uint8_t> Build(std::uint16_t version, std::uint16_t build,
                                           std::uint32_t payloadSize, std::uint32_t seed);

    // One OS file: the 724-byte header, then the sections' stored bytes in the given order,
    // then `trailer`. Names and counts are written as given, unchecked, so that tests can
    // make files the checks must refuse; more than 16 sections is invalid_argument.
    static std::vector<std::uint8_t> BuildBinFile(std::uint16_t version, std::uint16_t build,
                                                  const std::vector<Section>& sections,
                                                  const std::vector<std::uint8_t>& trailer = {});

    // A container of the given entries: the table, then the entries back to back from
    // offset 32; the unused table entries are 0 / 0. At most four entries.
    static std::vector<std::uint8_t> BuildContainer(const std::vector<std::vector<std::uint8_t>>& entries);

    // Deterministic pseudo-random bytes that compress poorly, as a section's content.
    static std::vector<std::uint8_t> MakeContent(std::size_t size, std::uint64_t seed);

    // A section named `name` (four characters) with MakeContent(contentSize, seed).
    static Section MakeSection(const char (&name)[5], std::uint32_t loadAddress, bool compressed,
                               std::size_t contentSize, std::uint64_t seed);
};

}  // namespace OsImage
