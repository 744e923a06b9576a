#pragma once
// The driver's I/O control requests and the sizes of what they carry.
//
// Every request completes when CInstrumentDriver::IoControl returns; none is overlapped.
//
// | code     | name                               | input              | output            |
// |----------|------------------------------------|--------------------|-------------------|
// | 0x222000 | IOCTL_GENUSB_REGISTER_EVENT        | event: 8 bytes     | none              |
// | 0x222004 | IOCTL_GENUSB_UNREGISTER_EVENT      | event: 8 bytes     | none              |
// | 0x22200C | IOCTL_GENUSB_READ_EVENT_DATA       | none               | 0 or 16 bytes     |
// | 0x222080 | IOCTL_GENUSB_GET_DRIVER_ID         | none               | up to 255 bytes   |
// | 0x2220C0 | IOCTL_GENUSB_GET_MANUFACTURER_INDEX| none               | 1 byte            |
// | 0x2220C4 | IOCTL_GENUSB_GET_PRODUCT_INDEX     | none               | 1 byte            |
// | 0x2220C8 | IOCTL_GENUSB_GET_SERIAL_INDEX      | none               | 1 byte            |
// | 0x2220CC | IOCTL_GENUSB_GET_INTERFACE_INDEX   | none               | 1 byte            |
// | 0x2220D0 | IOCTL_GENUSB_GET_INTERFACE_NUMBER  | none               | 2 bytes, LE       |
// | 0x222100 | IOCTL_GENUSB_CONTROL_IN            | setup packet: 8    | up to wLength     |
//
// The event input is the Platform::CSyncEvent pointer, zero-extended to 64 bits, in host byte
// order (EventHandleBytes below builds it). 4-byte input is refused: it cannot hold a pointer.
// On Windows the backend hands the kernel driver the event's system handle in its place: 8
// bytes (zero-extended) on 64-bit Windows, 4 on 32-bit Windows.
#include <array>
#include <cstdint>
#include <cstring>

namespace Platform {
class CSyncEvent;
}

namespace Driver {

constexpr std::uint32_t IOCTL_GENUSB_REGISTER_EVENT = 0x222000;
constexpr std::uint32_t IOCTL_GENUSB_UNREGISTER_EVENT = 0x222004;
constexpr std::uint32_t IOCTL_GENUSB_READ_EVENT_DATA = 0x22200C;
constexpr std::uint32_t IOCTL_GENUSB_GET_DRIVER_ID = 0x222080;
constexpr std::uint32_t IOCTL_GENUSB_GET_MANUFACTURER_INDEX = 0x2220C0;
constexpr std::uint32_t IOCTL_GENUSB_GET_PRODUCT_INDEX = 0x2220C4;
constexpr std::uint32_t IOCTL_GENUSB_GET_SERIAL_INDEX = 0x2220C8;
constexpr std::uint32_t IOCTL_GENUSB_GET_INTERFACE_INDEX = 0x2220CC;
constexpr std::uint32_t IOCTL_GENUSB_GET_INTERFACE_NUMBER = 0x2220D0;
constexpr std::uint32_t IOCTL_GENUSB_CONTROL_IN = 0x222100;

constexpr std::uint32_t kEventHandleSize = 8;
constexpr std::uint32_t kInterruptRecordSize = 16;
constexpr std::uint32_t kDriverIdMaxSize = 255;
constexpr std::uint32_t kSetupPacketSize = 8;

// Largest bulk frame, both ways: the transport's limit, whatever message size the instrument
// reports. A read buffer of this size holds any frame; a longer write is refused with
// kErrInvalidParameter before anything is sent. Above the driver it is the port's
// GetMaxFrameSize.
constexpr std::uint32_t kMaxFrameSize = 49152;

// The input of IOCTL_GENUSB_REGISTER_EVENT / IOCTL_GENUSB_UNREGISTER_EVENT for an event.
inline std::array<std::uint8_t, kEventHandleSize> EventHandleBytes(Platform::CSyncEvent* event) {
  std::array<std::uint8_t, kEventHandleSize> bytes{};
  const std::uint64_t value = reinterpret_cast<std::uintptr_t>(event);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

// An 8-byte USB SETUP packet (16-bit fields little-endian), the input of IOCTL_GENUSB_CONTROL_IN.
inline std::array<std::uint8_t, kSetupPacketSize> SetupPacket(std::uint8_t requestType,
                                                              std::uint8_t request,
                                                              std::uint16_t value,
                                                              std::uint16_t index,
                                                              std::uint16_t length) {
  return {requestType,
          request,
          static_cast<std::uint8_t>(value & 0xFF),
          static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(index & 0xFF),
          static_cast<std::uint8_t>(index >> 8),
          static_cast<std::uint8_t>(length & 0xFF),
          static_cast<std::uint8_t>(length >> 8)};
}

}  // namespace Driver
