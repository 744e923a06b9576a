/*
 * Converts a device path to its text form and back. Format pads the numbers to fixed widths and
 * Parse insists on those widths. PortChain leaves out the address, while operator== compares it,
 * so a device that returns to the same port under a new address has the same chain but an unequal
 * path.
 */
#include "driver/DevicePath.h"

#include <cstdio>
#include <sstream>

namespace Driver {
namespace {

// A decimal number 0..255 of exactly `digits` digits (any count when digits is 0).
bool ParseByte(const std::string& text, std::size_t digits, std::uint8_t* value) {
  // Three digits at most keep the number below 1000, so it cannot overflow before the range test.
  // With digits 3, "007" gives 7 and "7" is refused.
  if (text.empty() || text.size() > 3 || (digits && text.size() != digits)) return false;
  unsigned number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  if (number > 255) return false;
  *value = static_cast<std::uint8_t>(number);
  return true;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  // std::getline yields no empty last part: "1.4." would split like "1.4". The added part makes
  // ParseByte refuse the trailing dot.
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

std::string JoinPorts(const std::vector<std::uint8_t>& ports) {
  std::string chain;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (i) chain += '.';
    chain += std::to_string(ports[i]);
  }
  return chain;
}

}  // namespace

std::string DevicePath::Format() const {
  const std::string chain = JoinPorts(ports);
  char head[16];
  std::snprintf(head, sizeof head, "usb:%03u:", static_cast<unsigned>(bus));
  char tail[16];
  std::snprintf(tail, sizeof tail, ":%03u:%02u:", static_cast<unsigned>(address),
                static_cast<unsigned>(interfaceNumber));
  return head + chain + tail + className;
}

std::string DevicePath::PortChain() const {
  const std::string number = std::to_string(bus);
  return ports.empty() ? number : number + '-' + JoinPorts(ports);
}

bool DevicePath::Parse(const std::string& text, DevicePath* path) {
  const auto fields = Split(text, ':');
  // A class name containing ':' would give a seventh field and be refused.
  if (fields.size() != 6 || fields[0] != "usb" || fields[5].empty()) return false;
  // Fields are gathered in a local and moved out at the end, so a failure halfway leaves *path
  // alone.
  DevicePath parsed;
  if (!ParseByte(fields[1], 3, &parsed.bus) || !ParseByte(fields[3], 3, &parsed.address) ||
      !ParseByte(fields[4], 2, &parsed.interfaceNumber)) {
    return false;
  }
  // A device without a port chain (on a root port of a virtual bus) has an empty field.
  if (!fields[2].empty()) {
    for (const auto& port : Split(fields[2], '.')) {
      std::uint8_t number = 0;
      if (!ParseByte(port, 0, &number)) return false;
      parsed.ports.push_back(number);
    }
  }
  parsed.className = fields[5];
  *path = std::move(parsed);
  return true;
}

bool DevicePath::operator==(const DevicePath& other) const {
  return bus == other.bus && ports == other.ports && address == other.address &&
         interfaceNumber == other.interfaceNumber && className == other.className;
}

}  // namespace Driver
