#pragma once
// The four device-interface classes of the driver and their identifiers.
//
// The driver sorts each vendor-specific interface of a device of the instrument maker's vendor
// id into one class by a rule table fixed at build time (see README.md, "Class rules"):
//   older single-instrument devices by product id (Selvik, Karsto) first, then the generic
//   driver and the generic trace driver by interface subclass.
#include <cstdint>
#include <string>

namespace Driver {

// A class identifier, laid out like a GUID; compared whole. The four values are build
// settings (INSTRUMENT_CLASS_GUID_*): identifiers of our own on Linux, the maker's driver's
// device-interface classes on Windows.
struct Guid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};

bool operator==(const Guid& a, const Guid& b);
bool operator!=(const Guid& a, const Guid& b);

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", upper-case hex.
std::string ToString(const Guid& guid);

// In the order the USB manager enumerates them.
extern const Guid kClassGenericDriver;
extern const Guid kClassGenericTrace;
extern const Guid kClassSelvik;
extern const Guid kClassKarsto;

}  // namespace Driver
