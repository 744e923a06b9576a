#pragma once
// The rule table that sorts a vendor-specific interface into one of the four classes.
// Its values are build settings (README.md, "Class rules"):
//
// | rule | matches                                     | class               | name      |
// |------|---------------------------------------------|---------------------|-----------|
// | 1    | product id INSTRUMENT_SELVIK_PRODUCT_ID (2) | kClassSelvik        | "selvik"  |
// | 2    | product id INSTRUMENT_KARSTO_PRODUCT_ID (1) | kClassKarsto        | "karsto"  |
// | 3    | subclass INSTRUMENT_GENERIC_SUBCLASS (0)    | kClassGenericDriver | "generic" |
// | 4    | subclass INSTRUMENT_TRACE_SUBCLASS (1)      | kClassGenericTrace  | "trace"   |
//
// Only interfaces of class INSTRUMENT_INTERFACE_CLASS (0xFF) of devices of vendor
// INSTRUMENT_VENDOR_ID take part; the first rule that matches decides. Pure functions.
#include <cstdint>
#include <string>

#include "driver/InterfaceClass.h"

namespace Driver {

std::uint16_t InstrumentVendorId();

// The class of an interface, or null when it belongs to none.
const Guid* ClassifyInterface(std::uint16_t vendorId, std::uint16_t productId,
                              std::uint8_t interfaceClass, std::uint8_t interfaceSubclass);

// The short name a path carries for a class ("generic", ...); empty for an unknown class.
std::string ClassName(const Guid& interfaceClass);
// The class of a short name, or null.
const Guid* ClassByName(const std::string& name);

}  // namespace Driver
