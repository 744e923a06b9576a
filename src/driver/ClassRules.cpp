/*
 * Sorts a USB interface into a driver class and translates between classes and their short names.
 * Both name lookups scan the same table, so a class added there is known in both directions.
 */
#include "driver/ClassRules.h"

namespace Driver {
namespace {

struct NamedClass {
  const Guid* guid;
  const char* name;
};

const NamedClass kNames[] = {
    {&kClassGenericDriver, "generic"},
    {&kClassGenericTrace, "trace"},
    {&kClassSelvik, "selvik"},
    {&kClassKarsto, "karsto"},
};

}  // namespace

std::uint16_t InstrumentVendorId() { return INSTRUMENT_VENDOR_ID; }

const Guid* ClassifyInterface(std::uint16_t vendorId, std::uint16_t productId,
                              std::uint8_t interfaceClass, std::uint8_t interfaceSubclass) {
  if (vendorId != INSTRUMENT_VENDOR_ID || interfaceClass != INSTRUMENT_INTERFACE_CLASS) {
    return nullptr;
  }
  // The product id outranks the subclass: product 2 with subclass 0 is "selvik", not "generic".
  if (productId == INSTRUMENT_SELVIK_PRODUCT_ID) return &kClassSelvik;
  if (productId == INSTRUMENT_KARSTO_PRODUCT_ID) return &kClassKarsto;
  if (interfaceSubclass == INSTRUMENT_GENERIC_SUBCLASS) return &kClassGenericDriver;
  if (interfaceSubclass == INSTRUMENT_TRACE_SUBCLASS) return &kClassGenericTrace;
  return nullptr;
}

std::string ClassName(const Guid& interfaceClass) {
  for (const auto& entry : kNames) {
    if (*entry.guid == interfaceClass) return entry.name;
  }
  // An empty name marks an unknown class, so no table entry may have an empty name.
  return {};
}

const Guid* ClassByName(const std::string& name) {
  for (const auto& entry : kNames) {
    if (name == entry.name) return entry.guid;
  }
  return nullptr;
}

}  // namespace Driver
