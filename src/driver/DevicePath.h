#pragma once
// The path of one interface of one attached device, and its text form:
//   usb:<bus>:<port chain>:<device address>:<interface number>:<class name>
//   "usb:001:1.4:007:00:generic"  (bus, address: 3 decimal digits; interface: 2; port chain:
//   the port numbers from the root hub down, joined by '.'; class name: ClassRules.h)
// Pure value type; no I/O.
#include <cstdint>
#include <string>
#include <vector>

namespace Driver {

struct DevicePath {
  std::uint8_t bus = 0;
  std::vector<std::uint8_t> ports;
  std::uint8_t address = 0;
  std::uint8_t interfaceNumber = 0;
  std::string className;

  std::string Format() const;
  // Where the device sits, as the system names a USB device by its position: the bus number,
  // '-', the port chain ("1-1.4"; a device without ports: the bus number alone). The same for
  // as long as the device stays in that port, whatever address it gets.
  std::string PortChain() const;
  // Parses the text form; false (and *path unchanged) when it is not one.
  static bool Parse(const std::string& text, DevicePath* path);

  bool operator==(const DevicePath& other) const;
};

}  // namespace Driver
