#include "osimage/SectionCompression.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <stdexcept>

namespace OsImage {

std::vector<std::uint8_t> CompressSection(const std::uint8_t* data, std::size_t size)
{
    z_stream stream{};
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::runtime_error("zlib: cannot start compression");

    std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(size)));
    stream.next_in = const_cast<Bytef*>(data);  // zlib's input pointer is not const; it only reads
    stream.next_out = out.data();
    std::size_t inLeft = size;
    std::size_t outLeft = out.size();
    int rc = Z_OK;
    // avail_in and avail_out are 32-bit, so large sections go through in slices. The output
    // holds deflateBound bytes, so the stream always ends; anything else is a zlib failure.
    while (rc == Z_OK) {
        const uInt inSlice = static_cast<uInt>(std::min<std::size_t>(inLeft, UINT_MAX));
        const uInt outSlice = static_cast<uInt>(std::min<std::size_t>(outLeft, UINT_MAX));
        stream.avail_in = inSlice;
        stream.avail_out = outSlice;
        rc = deflate(&stream, inLeft == inSlice ? Z_FINISH : Z_NO_FLUSH);
        inLeft -= inSlice - stream.avail_in;
        outLeft -= outSlice - stream.avail_out;
    }
    deflateEnd(&stream);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("zlib: compression failed");
    out.resize(out.size() - outLeft);
    return out;
}

bool InflatesToExactly(const std::uint8_t* stored, std::size_t storedSize, std::size_t expectedSize)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;

    std::array<Bytef, 64 * 1024> scratch;
    stream.next_in = const_cast<Bytef*>(stored);  // only read by zlib
    std::size_t inLeft = storedSize;
    std::size_t produced = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        const uInt inSlice = static_cast<uInt>(std::min<std::size_t>(inLeft, UINT_MAX));
        stream.avail_in = inSlice;
        stream.next_out = scratch.data();
        stream.avail_out = static_cast<uInt>(scratch.size());
        rc = inflate(&stream, Z_NO_FLUSH);
        inLeft -= inSlice - stream.avail_in;
        produced += scratch.size() - stream.avail_out;
        if (produced > expectedSize)
            break;
        // No progress with all input used up: the stream is truncated.
        if (rc == Z_BUF_ERROR || (rc == Z_OK && inLeft == 0 && stream.avail_out != 0))
            break;
    }
    inflateEnd(&stream);
    return rc == Z_STREAM_END && inLeft == 0 && produced == expectedSize;
}

}  // namespace OsImage
