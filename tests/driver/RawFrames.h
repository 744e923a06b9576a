#pragma once
// Frames built byte by byte for the driver tests and the link benchmark: the driver moves
// bytes, so these tests speak the frame format directly rather than through the message
// classes. Header (big-endian): frame length, protocol id, revision, message id; body; CRC-16.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Checksum.h"

namespace RawFrames {

using Bytes = std::vector<std::uint8_t>;

inline void PutBe(Bytes& out, std::uint32_t value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

inline std::uint32_t GetBe(const std::uint8_t* in, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | in[i];
  return value;
}

inline Bytes Frame(std::uint32_t protocol, std::uint32_t revision, std::uint32_t message,
                   const Bytes& body) {
  Bytes frame;
  frame.reserve(18 + body.size());
  PutBe(frame, static_cast<std::uint32_t>(18 + body.size()), 4);
  PutBe(frame, protocol, 4);
  PutBe(frame, revision, 4);
  PutBe(frame, message, 4);
  frame.insert(frame.end(), body.begin(), body.end());
  PutBe(frame, Quorl::Crc16(frame.data(), frame.size(), 0xFFFF), 2);
  return frame;
}

// Ctrl CQryVersion: protocol 7, revision 0, message 0.
inline Bytes QryVersion() { return Frame(7, 0, 0, {}); }

// IT (protocol 2, revision 1).
inline Bytes XfrBegin(std::uint32_t address, std::uint32_t size) {
  Bytes body;
  PutBe(body, 0, 2);  // memory: the OS area
  PutBe(body, 0, 2);  // selector
  PutBe(body, address, 4);
  PutBe(body, size, 4);
  return Frame(2, 1, 2, body);
}

// A CReqXfrData frame of exactly frameSize bytes (22 bytes more than its data).
inline Bytes XfrData(std::uint32_t frameSize, std::uint8_t seed) {
  const std::uint32_t length = frameSize - 22;
  Bytes body;
  body.reserve(4 + length);
  PutBe(body, length, 4);
  for (std::uint32_t i = 0; i < length; ++i)
    body.push_back(static_cast<std::uint8_t>(seed + i * 7));
  return Frame(2, 1, 4, body);
}

inline Bytes MemDump(std::uint32_t address, std::uint32_t length) {
  Bytes body;
  PutBe(body, 0, 2);
  PutBe(body, 0, 2);
  PutBe(body, address, 4);
  PutBe(body, length, 4);
  return Frame(2, 1, 14, body);
}

// What a received frame says about itself; empty text when it is a sound frame of `size`.
inline std::string Check(const std::uint8_t* frame, std::size_t size) {
  if (size < 18) return "shorter than a header and CRC: " + std::to_string(size);
  if (GetBe(frame, 4) != size) {
    return "length field " + std::to_string(GetBe(frame, 4)) + ", received " + std::to_string(size);
  }
  if (Quorl::Crc16(frame, size - 2, 0xFFFF) != GetBe(frame + size - 2, 2)) return "bad CRC";
  return {};
}

}  // namespace RawFrames
