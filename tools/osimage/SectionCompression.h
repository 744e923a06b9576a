#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace OsImage {

// Compressed sections of an OS image are zlib streams (RFC 1950: deflate with the zlib
// header and the Adler-32 trailer), the form the instrument's update program unpacks.

// Compresses `size` bytes into one complete zlib stream. Throws std::runtime_error when
// zlib fails (out of memory).
std::vector<std::uint8_t> CompressSection(const std::uint8_t* data, std::size_t size);

// True when the `storedSize` bytes at `stored` are exactly one complete zlib stream, with
// no bytes behind it, whose content is exactly `expectedSize` bytes long and passes the
// stream's own Adler-32 check. Damaged, truncated, over-long or short streams give false.
// Never reads outside the stored bytes and never holds more than a fixed scratch buffer,
// whatever sizes the stream claims.
bool InflatesToExactly(const std::uint8_t* stored, std::size_t storedSize, std::size_t expectedSize);

}  // namespace OsImage
