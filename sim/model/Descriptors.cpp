/*
 * Builds the USB descriptors a host reads while it enumerates the device, each as a fresh byte
 * vector. Every descriptor starts with its length and type, and 16-bit fields go out low byte
 * first. The functions share no state, so they can be called in any order.
 */
#include "sim/model/Descriptors.h"

namespace Sim {

namespace Usb {
const char* const kManufacturer = "Tamsel AB";
const char* const kInterfaceName = "Control";
}  // namespace Usb

namespace {

// 0x0200 is stored as 00 02.
void PutLe16(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutEndpoint(std::vector<std::uint8_t>& out, std::uint8_t address, std::uint8_t attributes,
                 std::uint16_t packetSize, std::uint8_t interval)
{
    out.insert(out.end(), {7, 0x05, address, attributes});
    PutLe16(out, packetSize);
    out.push_back(interval);
}

}  // namespace

std::vector<std::uint8_t> DeviceDescriptor(std::uint16_t vendorId)
{
    std::vector<std::uint8_t> out = {18, 0x01};
    PutLe16(out, 0x0200);                 // USB 2.0
    out.insert(out.end(), {0x00, 0x00, 0x00, 64});  // class per interface, EP0 packet 64
    PutLe16(out, vendorId);
    PutLe16(out, Usb::kProductId);
    PutLe16(out, 0x0100);                 // bcdDevice
    out.insert(out.end(), {Usb::kManufacturerIndex, Usb::kProductIndex, Usb::kSerialIndex, 1});
    return out;
}

std::vector<std::uint8_t> ConfigurationDescriptor(std::uint16_t bulkPacketSize)
{
    // Bytes 2 and 3 hold the total length, patched at the end once all parts are appended: 9 + 9 +
    // 3 * 7 = 39, stored as 27 00. The 50 counts units of 2 mA.
    std::vector<std::uint8_t> out = {9, 0x02, 0, 0, 1, 1, 0, 0x80, 50};  // bus powered, 100 mA
    out.insert(out.end(), {9, 0x04, Usb::kInterface, 0, 3, 0xFF, 0x00, 0x00, Usb::kInterfaceIndex});
    PutEndpoint(out, Usb::kBulkIn, 0x02, bulkPacketSize, 0);
    PutEndpoint(out, Usb::kBulkOut, 0x02, bulkPacketSize, 0);
    PutEndpoint(out, Usb::kInterruptIn, 0x03, 16, 8);
    out[2] = static_cast<std::uint8_t>(out.size() & 0xFF);
    out[3] = static_cast<std::uint8_t>(out.size() >> 8);
    return out;
}

// The reply for string index 0: one language, 0x0409 (US English).
std::vector<std::uint8_t> LanguageDescriptor()
{
    return {4, 0x03, 0x09, 0x04};
}

std::vector<std::uint8_t> StringDescriptor(const std::string& text)
{
    std::vector<std::uint16_t> units;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
        const unsigned first = byte(i);
        // The UTF-8 lead byte gives the sequence length.
        const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
        char32_t c = first;
        if (length > 1 && i + length <= text.size()) {
            // The mask strips the length bits from the lead byte. C3 A9 gives 3, then (3 << 6) |
            // 0x29 = 0xE9.
            c = first & (0x7F >> length);
            for (std::size_t k = 1; k < length; ++k)
                c = (c << 6) | (byte(i + k) & 0x3F);
            i += length;
        } else {
            ++i;  // ASCII, or a byte that starts no sequence: sent as it is, as a device might
        }
        // Code points beyond 16 bits need a surrogate pair: U+1F600 becomes D83D DE00.
        if (c >= 0x10000) {
            units.push_back(static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<std::uint16_t>(c));
        }
    }
    // The length field is one byte: 126 units give 254, while 127 would give 256 and wrap to 0.
    if (units.size() > 126)
        units.resize(126);
    std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(2 + 2 * units.size()), 0x03};
    for (const std::uint16_t unit : units) {
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return out;
}

}  // namespace Sim
