#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Frames of the three protocols as the instrument and the host write them, built with the
// message classes, and a readable description of any frame. Test-only.
namespace TestSupport {

using Frame = std::vector<std::uint8_t>;

// "00 00 00 12 ..." for up to `limit` bytes, then "... (N bytes)".
std::string Hex(const Frame& frame, std::size_t limit = 64);
// The frame decoded with the message classes: "Ctrl.QryVersionSpec imageType=0",
// "IT.ReqXfrData length=3 sum16=0x0126", "UI.ReqText \"abc\"", or the framing error.
std::string Describe(const std::uint8_t* data, std::size_t size);
inline std::string Describe(const Frame& frame) { return Describe(frame.data(), frame.size()); }

namespace Frames {

// Ctrl (protocol 7): what the host sends ...
Frame QryVersion();
Frame QryProtocol();
Frame QryVersionSpec(std::uint32_t imageType);
Frame ReqReboot(std::uint32_t mode);
// ... and what the instrument answers.
Frame RpyVersion(std::uint32_t imageType);
Frame RpyVersionSpec(std::uint32_t result, std::uint16_t version, std::uint16_t build);
// (protocol id, revision) pairs the instrument offers.
Frame RpyProtocol(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& protocols);

// IT (protocol 2, revision 1): what the host sends ...
Frame ITQryInfo();
Frame ReqErase(std::uint32_t block);
Frame ReqXfrBegin(std::uint32_t address, std::uint32_t size);
Frame ReqXfrData(const std::uint8_t* data, std::uint32_t length);
Frame ReqXfrEnd(std::uint16_t checksum);
// ... and what the instrument answers. Table 0 holds `entries` entries, each (address,
// areaSize, blockSize): by default an area that takes any image; tables 1 and 2 are empty.
Frame ITRpyInfo(std::uint32_t address, std::uint32_t blockSize, std::uint32_t entries = 1,
                std::uint32_t areaSize = 0xFFFFFFFF);
Frame AckErase(std::uint32_t status);
Frame AckXfrBegin(std::uint32_t status);
Frame AckXfrData(std::uint32_t status);
Frame AckXfrEnd(std::uint32_t status);
Frame AckReset(std::uint32_t status);

// UI (protocol 6, revision 1): what the host sends ...
Frame UIQryInfo();
Frame UIReqBegin();
Frame UIReqEnd();
Frame UIReqText(const std::string& text);
Frame UIReqProgress(std::uint32_t flag, std::uint32_t value);
// ... and what the instrument answers. Each item: its three values.
Frame UIRpyInfo(std::uint32_t result, const std::vector<std::vector<std::uint32_t>>& items);
Frame UIAckBegin(std::uint32_t result);
Frame UIAckEnd(std::uint32_t result);

}  // namespace Frames
}  // namespace TestSupport
