#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Sim {

// The instrument's USB identity: one configuration with one vendor-specific interface
// (class FF, subclass 0) holding a bulk IN, a bulk OUT and an interrupt IN endpoint.
namespace Usb {
constexpr std::uint16_t kProductId = 11;
constexpr std::uint8_t kInterface = 0;
constexpr std::uint8_t kBulkIn = 0x81;
constexpr std::uint8_t kBulkOut = 0x02;
constexpr std::uint8_t kInterruptIn = 0x83;
// String descriptor indexes.
constexpr std::uint8_t kManufacturerIndex = 1;
constexpr std::uint8_t kProductIndex = 2;
constexpr std::uint8_t kSerialIndex = 3;
constexpr std::uint8_t kInterfaceIndex = 4;

extern const char* const kManufacturer;
extern const char* const kInterfaceName;
}  // namespace Usb

std::vector<std::uint8_t> DeviceDescriptor(std::uint16_t vendorId);
// Configuration descriptor with its interface and endpoint descriptors (wTotalLength bytes);
// both bulk endpoints have packets of bulkPacketSize bytes.
std::vector<std::uint8_t> ConfigurationDescriptor(std::uint16_t bulkPacketSize);
// String descriptor 0 (the language list: English, 0409) or one text in UTF-16LE.
std::vector<std::uint8_t> LanguageDescriptor();
std::vector<std::uint8_t> StringDescriptor(const std::string& text);

}  // namespace Sim
