#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Fenwix::USB {

// Which devices a port takes: a list of accepted product ids and one accepted port kind, and
// optionally one serial number and one USB port chain. kAny in either place, and an empty serial
// number or port chain, accept every value. Copied by value, list included.
struct USBDeviceFilter
{
    static constexpr std::int32_t kAny = -2;

    USBDeviceFilter(std::int32_t productId, std::int32_t portKind)
        : productIds{productId}, portKind(portKind)
    {
    }

    std::vector<std::int32_t> productIds;  // never empty
    std::int32_t portKind;
    std::string serialNumber;              // empty: any
    std::string portChain;                 // where the device sits ("1-1.4"); empty: anywhere
};

// The record that describes one attached USB device. The USB manager creates and fills one per
// identified device and owns it; a pointer to it stays valid until that device leaves.
// Plain value class; used on the GUI thread only.
class CUSBDeviceInfo
{
public:
    explicit CUSBDeviceInfo(std::uint8_t slotIndex);

    // The process-wide record that stands for "no device" where a record must be returned:
    // every number 0 (productId, portKind and slotIndex included), every flag false, every
    // string empty. Lives for the whole run.
    static const CUSBDeviceInfo& Empty();

    // True when some accepted product id is kAny or equals productId, the filter's port kind
    // is kAny or equals portKind, and the filter's serial number and port chain are empty or
    // equal this record's.
    bool Matches(const USBDeviceFilter& filter) const;

    std::int32_t GetPortKind() const { return m_portKind; }
    void SetPortKind(std::int32_t value) { m_portKind = value; }
    std::uint16_t GetInterfaceNumber() const { return m_interfaceNumber; }
    void SetInterfaceNumber(std::uint16_t value) { m_interfaceNumber = value; }
    std::uint16_t GetRequest0Value() const { return m_request0Value; }
    void SetRequest0Value(std::uint16_t value) { m_request0Value = value; }
    std::uint16_t GetRequest1Value() const { return m_request1Value; }
    void SetRequest1Value(std::uint16_t value) { m_request1Value = value; }
    std::uint16_t GetFirmwareMode() const { return m_firmwareMode; }
    void SetFirmwareMode(std::uint16_t value) { m_firmwareMode = value; }
    std::uint16_t GetBuildKind() const { return m_buildKind; }
    void SetBuildKind(std::uint16_t value) { m_buildKind = value; }
    const std::string& GetInterfaceText() const { return m_interfaceText; }
    void SetInterfaceText(const std::string& value) { m_interfaceText = value; }
    std::uint16_t GetVendorId() const { return m_vendorId; }
    void SetVendorId(std::uint16_t value) { m_vendorId = value; }
    std::int32_t GetProductId() const { return m_productId; }
    void SetProductId(std::int32_t value) { m_productId = value; }
    std::uint16_t GetOsVersion() const { return m_osVersion; }
    void SetOsVersion(std::uint16_t value) { m_osVersion = value; }
    std::uint16_t GetOsBuild() const { return m_osBuild; }
    void SetOsBuild(std::uint16_t value) { m_osBuild = value; }
    std::uint32_t GetDeviceParameter() const { return m_deviceParameter; }
    void SetDeviceParameter(std::uint32_t value) { m_deviceParameter = value; }
    bool GetUsesEvent() const { return m_usesEvent; }
    void SetUsesEvent(bool value) { m_usesEvent = value; }
    const std::string& GetKindText() const { return m_kindText; }
    void SetKindText(const std::string& value) { m_kindText = value; }
    const std::string& GetManufacturer() const { return m_manufacturer; }
    void SetManufacturer(const std::string& value) { m_manufacturer = value; }
    const std::string& GetProduct() const { return m_product; }
    void SetProduct(const std::string& value) { m_product = value; }
    const std::string& GetSerialNumber() const { return m_serialNumber; }
    void SetSerialNumber(const std::string& value) { m_serialNumber = value; }
    const std::string& GetPortChain() const { return m_portChain; }
    void SetPortChain(const std::string& value) { m_portChain = value; }
    std::uint8_t GetSlotIndex() const { return m_slotIndex; }
    void SetSlotIndex(std::uint8_t value) { m_slotIndex = value; }
    bool IsInUse() const { return m_inUse; }
    void SetInUse(bool value) { m_inUse = value; }

    // The value of portKind and productId before identification: matches no filter but one
    // that accepts kAny for both.
    static constexpr std::int32_t kUnknown = -1;

private:
    std::int32_t m_portKind = kUnknown;       // processor code (0 main, 1 trace, 2 DSP monitor)
    std::uint16_t m_interfaceNumber = 0;
    std::uint16_t m_request0Value = 0;        // kept, not interpreted
    std::uint16_t m_request1Value = 0;        // kept, not interpreted
    std::uint16_t m_firmwareMode = 0;         // image type that runs (0 OS, 1 test, 4 update)
    std::uint16_t m_buildKind = 0;            // 0 release, 1 debug
    std::string m_interfaceText;
    std::uint16_t m_vendorId = 0;
    std::int32_t m_productId = kUnknown;
    std::uint16_t m_osVersion = 0;            // hundredths; 0xFFFF when the instrument did not tell
    std::uint16_t m_osBuild = 0;              // 0xFFFF when the instrument did not tell
    std::uint32_t m_deviceParameter = 0;      // largest message in bytes the instrument accepts
    bool m_usesEvent = false;
    std::string m_kindText;
    std::string m_manufacturer;
    std::string m_product;                    // the name messages use for an attached instrument
    std::string m_serialNumber;
    std::string m_portChain;                  // USB bus and ports it sits on ("1-1.4"); kept
                                              // across a reboot in the same port
    std::uint8_t m_slotIndex;                 // the USB manager's slot holding the device
    bool m_inUse = false;                     // claimed by a port; passed over by further streams
};

}  // namespace Fenwix::USB
