// The instrument driver over libusb-1.0: enumeration, open, the event thread and hotplug.
#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "driver/ClassRules.h"
#include "driver/DevicePath.h"
#include "driver/ExchangeRecorder.h"
#include "driver/HaltClearer.h"
#include "driver/InstrumentDriver.h"
#include "driver/InterfaceLock.h"
#include "driver/LibusbError.h"
#include "driver/OpenInterface.h"
#include "platform/Error.h"
#include "platform/Overlapped.h"
#include "platform/ThreadName.h"

namespace Driver {
namespace {

// Where libusb cannot report arrivals and departures itself, the device list is compared
// this often.
constexpr auto kPollInterval = std::chrono::milliseconds(500);
// With hotplug, the longest the event thread sleeps when nothing happens; it only bounds the
// wait, nothing is waited for.
constexpr auto kIdleWait = std::chrono::seconds(60);

// Whether two paths name the same attached device (bus, port chain, address).
bool SameDevice(const DevicePath& a, const DevicePath& b) {
  // The address is part of the match, so a device that comes back on the same port under a new
  // address counts as another device. Interface number and class are left out; a caller that cares
  // compares the interface number itself.
  return a.bus == b.bus && a.ports == b.ports && a.address == b.address;
}

// One vendor-specific interface of an attached device that belongs to a class.
struct FoundInterface {
  DevicePath path;
  const Guid* interfaceClass;
  libusb_device* device;  // not owned: valid while the device list that gave it is
};

// The devices libusb knows now; unreferenced on destruction.
class CDeviceList {
 public:
  explicit CDeviceList(libusb_context* context)
      : count_(libusb_get_device_list(context, &devices_)) {}
  // The list is freed together with its device references, so a libusb_device pointer taken from
  // it must not be used after this object is gone unless something else, such as an open handle,
  // holds a reference.
  ~CDeviceList() {
    // A negative count is an error code and means that no list was allocated. An empty list has a
    // count of zero or more and is still freed.
    if (count_ >= 0) libusb_free_device_list(devices_, 1);
  }
  // A copy would free the same list twice.
  CDeviceList(const CDeviceList&) = delete;
  CDeviceList& operator=(const CDeviceList&) = delete;

  // The error of the listing: kErrSuccess or an error number.
  int Error() const { return count_ < 0 ? ErrorFromLibusb(static_cast<int>(count_)) : 0; }
  libusb_device* const* begin() const { return devices_; }
  // After a failed listing end() equals begin(), so a loop over the list does nothing; callers
  // check Error() to tell that from an empty bus.
  libusb_device* const* end() const { return devices_ + (count_ > 0 ? count_ : 0); }

 private:
  // Must stay declared before count_: members are initialised in this order, and the listing in
  // count_'s initialiser writes this pointer. The other way round, the nullptr here would wipe out
  // the list just fetched.
  libusb_device** devices_ = nullptr;
  ssize_t count_;
};

// The bus position of a device: bus, port chain, address.
DevicePath DevicePosition(libusb_device* device) {
  // Only the position is filled in; the interface number and class name are left for the caller,
  // since one device can have several interfaces.
  DevicePath path;
  path.bus = libusb_get_bus_number(device);
  path.address = libusb_get_device_address(device);
  // USB allows at most seven levels of ports below the root, so eight entries are enough.
  std::uint8_t ports[8];
  const int depth = libusb_get_port_numbers(device, ports, sizeof ports);
  // A root hub has no port chain (depth 0) and an error is negative; both leave ports empty. A
  // device on port 2 of a hub that sits on port 1 gives {1, 2}.
  if (depth > 0) path.ports.assign(ports, ports + depth);
  return path;
}

// The class interfaces of one device; calls found for each, in interface order.
template <typename Found>
void ForEachClassInterface(libusb_device* device, Found found) {
  libusb_device_descriptor descriptor{};
  // Devices of other vendors are dropped here, before their configuration is looked at. The device
  // is not opened for any of this: libusb answers from the descriptors it already has.
  if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS ||
      descriptor.idVendor != InstrumentVendorId()) {
    return;
  }
  libusb_config_descriptor* config = nullptr;
  // A device without a readable active configuration, for instance one not configured yet, is
  // judged by its first configuration instead.
  if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS &&
      libusb_get_config_descriptor(device, 0, &config) != LIBUSB_SUCCESS) {
    return;
  }
  for (int i = 0; i < config->bNumInterfaces; ++i) {
    const libusb_interface& interface = config->interface[i];
    // Only the first alternate setting decides the class and is handed on, so an interface without
    // settings has nothing to read.
    if (interface.num_altsetting < 1) continue;
    const libusb_interface_descriptor& setting = interface.altsetting[0];
    const Guid* interfaceClass =
        ClassifyInterface(descriptor.idVendor, descriptor.idProduct, setting.bInterfaceClass,
                          setting.bInterfaceSubClass);
    // A null class means that the interface belongs to none. The references passed to found point
    // into this frame and into config, which is freed below, so found must copy what it wants to
    // keep.
    if (interfaceClass) found(descriptor, setting, *interfaceClass);
  }
  libusb_free_config_descriptor(config);
}

// Picks the first bulk IN, bulk OUT and interrupt IN endpoint of the setting; later ones of the
// same kind are ignored. Zero in an address field of out means not found yet, which works because
// address 0 belongs to the control endpoint. The caller therefore passes a description whose
// endpoint fields are still zero.
void FindEndpoints(const libusb_interface_descriptor& setting, InterfaceDescription* out) {
  for (int e = 0; e < setting.bNumEndpoints; ++e) {
    const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
    // The top bit of the address is the direction: 0x81 is endpoint 1 IN, 0x01 is endpoint 1 OUT.
    // The address is stored with that bit, as libusb transfers expect it.
    const bool in = (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0;
    switch (endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) {
      case LIBUSB_TRANSFER_TYPE_BULK:
        if (in && !out->bulkIn) out->bulkIn = endpoint.bEndpointAddress;
        if (!in && !out->bulkOut) {
          out->bulkOut = endpoint.bEndpointAddress;
          // Only the low 11 bits are the packet size; the bits above them carry other information.
          // A field of 0x0200 gives 512.
          out->bulkOutPacketSize = endpoint.wMaxPacketSize & 0x7FF;
        }
        break;
      case LIBUSB_TRANSFER_TYPE_INTERRUPT:
        if (in && !out->interruptIn) {
          out->interruptIn = endpoint.bEndpointAddress;
          out->interruptSize = endpoint.wMaxPacketSize;
        }
        break;
      default:
        break;
    }
  }
}

// Each value is cut to its low eight bits, so a 16-bit field has to be passed as two values, Low
// first and then High.
void AppendDescriptorBytes(std::vector<std::uint8_t>& out, std::initializer_list<unsigned> bytes) {
  for (unsigned b : bytes) out.push_back(static_cast<std::uint8_t>(b));
}

// USB descriptors are little-endian while libusb hands out 16-bit fields in host order. A packet
// size of 512 (0x0200) is written as 0x00, 0x02.
unsigned Low(unsigned value) { return value & 0xFFu; }
unsigned High(unsigned value) { return value >> 8; }

// Extra bytes are the class or vendor descriptors that libusb does not parse; it attaches them to
// the descriptor they followed, so they are appended right after it.
void AppendExtra(std::vector<std::uint8_t>& out, const unsigned char* extra, int length) {
  if (extra && length > 0) out.insert(out.end(), extra, extra + length);
}

// The active configuration descriptor with its interfaces and endpoints, in the order the
// device sends them, rebuilt from libusb's parsed copy.
std::vector<std::uint8_t> ConfigBytes(const libusb_config_descriptor& config) {
  std::vector<std::uint8_t> out;
  // The two zeros are the total length, which is known only once everything has been appended;
  // they are filled in at the end.
  AppendDescriptorBytes(out, {9, LIBUSB_DT_CONFIG, 0, 0, config.bNumInterfaces, config.bConfigurationValue,
                              config.iConfiguration, config.bmAttributes, config.MaxPower});
  AppendExtra(out, config.extra, config.extra_length);
  for (int i = 0; i < config.bNumInterfaces; ++i) {
    const libusb_interface& interface = config.interface[i];
    for (int a = 0; a < interface.num_altsetting; ++a) {
      const libusb_interface_descriptor& setting = interface.altsetting[a];
      AppendDescriptorBytes(out, {9, LIBUSB_DT_INTERFACE, setting.bInterfaceNumber, setting.bAlternateSetting,
                                  setting.bNumEndpoints, setting.bInterfaceClass, setting.bInterfaceSubClass,
                                  setting.bInterfaceProtocol, setting.iInterface});
      AppendExtra(out, setting.extra, setting.extra_length);
      for (int e = 0; e < setting.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
        AppendDescriptorBytes(out, {7, LIBUSB_DT_ENDPOINT, endpoint.bEndpointAddress, endpoint.bmAttributes,
                                    Low(endpoint.wMaxPacketSize), High(endpoint.wMaxPacketSize),
                                    endpoint.bInterval});
        AppendExtra(out, endpoint.extra, endpoint.extra_length);
      }
    }
  }
  // Total length, low byte first. One interface with two endpoints and no extra bytes gives 9 + 9
  // + 7 + 7 = 32, stored as 0x20, 0x00.
  out[2] = static_cast<std::uint8_t>(out.size() & 0xFF);
  out[3] = static_cast<std::uint8_t>(out.size() >> 8);
  return out;
}

// A device of the vendor id as the recording shows it; false for another vendor's.
bool DescribeDevice(libusb_device* device, RecordedDevice* out) {
  libusb_device_descriptor d{};
  if (libusb_get_device_descriptor(device, &d) != LIBUSB_SUCCESS || d.idVendor != InstrumentVendorId()) {
    return false;
  }
  out->position = DevicePosition(device);
  out->vendorId = d.idVendor;
  out->productId = d.idProduct;
  out->serialIndex = d.iSerialNumber;
  // The bytes below are appended, so a description that is used again must be emptied first.
  out->deviceDescriptor.clear();
  // These are the 18 bytes of the standard device descriptor in their order on the wire, with each
  // 16-bit field split low byte first.
  AppendDescriptorBytes(out->deviceDescriptor,
                        {d.bLength, d.bDescriptorType, Low(d.bcdUSB), High(d.bcdUSB), d.bDeviceClass,
                         d.bDeviceSubClass, d.bDeviceProtocol, d.bMaxPacketSize0, Low(d.idVendor),
                         High(d.idVendor), Low(d.idProduct), High(d.idProduct), Low(d.bcdDevice),
                         High(d.bcdDevice), d.iManufacturer, d.iProduct, d.iSerialNumber,
                         d.bNumConfigurations});
  libusb_config_descriptor* config = nullptr;
  // An unreadable configuration does not fail the description: the device is still recorded, and
  // configDescriptor is left as it was.
  if (libusb_get_active_config_descriptor(device, &config) == LIBUSB_SUCCESS ||
      libusb_get_config_descriptor(device, 0, &config) == LIBUSB_SUCCESS) {
    out->configDescriptor = ConfigBytes(*config);
    libusb_free_config_descriptor(config);
  }
  return true;
}

// Records a device's arrival, or its presence when the driver starts.
void RecordDevice(const char* event, libusb_device* device) {
  CExchangeRecorder* recorder = CExchangeRecorder::Active();
  RecordedDevice described;
  // Without an active recorder nothing is read from the device. Callers may pass any device,
  // because DescribeDevice turns down those of other vendors.
  if (recorder && DescribeDevice(device, &described)) recorder->Device(event, described);
}

}  // namespace

// Callers' threads list, open and close, while one event thread runs libusb's events, notices
// device changes and calls the callback. Changes pass between the two steps through changes_, so
// the callback runs outside libusb's event handling. Open interfaces are shared pointers, which
// lets a call in progress outlive the removal of its handle.
class CInstrumentDriver::CImpl {
 public:
  CImpl();
  ~CImpl();

  int ListInterfaces(const Guid& interfaceClass, std::vector<std::string>* paths);
  int OpenDevice(const std::string& path, OpenMode mode, DeviceHandle* handle);
  std::shared_ptr<COpenInterface> Find(DeviceHandle handle);
  int CloseHandle(DeviceHandle handle);
  // Lets go of the abandoned interfaces whose transfers have come back, and of those that
  // keep the device node (interface) `reopened` or whose device is no longer in `present`.
  void ReleaseAbandoned(const CDeviceList& present, const DevicePath* reopened);
  void SetDeviceChangeCallback(DeviceChangeCallback callback);

 private:
  static int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device*, libusb_hotplug_event event,
                                   void* self);
  void Run();
  void Poll();
  void DeliverDeviceChanges();
  void QueueChange(DeviceChange change);

  libusb_context* context_ = nullptr;
  bool hotplug_ = false;
  libusb_hotplug_callback_handle hotplugHandle_{};

  // Clears halted endpoints off the event thread; outlives every open interface.
  CHaltClearer clearer_;

  // Guards handles_, abandoned_ and nextHandle_. It is held only for looking up and moving
  // entries; closing an interface happens after it is released, because that can wait for
  // transfers.
  std::mutex handlesMutex_;
  std::map<DeviceHandle, std::shared_ptr<COpenInterface>> handles_;
  // Closed handles whose transfers did not come back in time. They keep their interface
  // claimed until ReleaseAbandoned lets them go: at the next scan or open, at most one per
  // interface of a present device.
  std::vector<std::shared_ptr<COpenInterface>> abandoned_;
  // Only counts up, so the number of a closed handle is not given to the next interface and a
  // stale number is answered with kErrInvalidHandle.
  DeviceHandle nextHandle_ = 1;

  std::mutex changesMutex_;
  std::deque<DeviceChange> changes_;
  std::mutex callbackMutex_;  // held while the callback runs
  DeviceChangeCallback callback_;
  // The devices of the vendor at the last successful poll, as bus, port chain and address; Poll
  // compares the next listing with it.
  std::set<std::tuple<int, std::vector<std::uint8_t>, int>> polled_;  // event thread only
  bool polledOnce_ = false;  // the first poll is the starting point: no arrivals to record

  // Set by the destructor and read by the event thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

CInstrumentDriver::CImpl::CImpl() {
  const int error = libusb_init(&context_);
  // The destructor does not run when the constructor throws. That is fine at this point, since
  // neither a context nor a thread exists yet.
  if (error != LIBUSB_SUCCESS) {
    throw std::runtime_error(std::string("libusb cannot start: ") + libusb_error_name(error));
  }
  if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
    // If the registration fails, hotplug_ stays false and the driver falls back to polling. The
    // flags are 0, so libusb does not report devices that are already attached as arrivals.
    hotplug_ =
        libusb_hotplug_register_callback(
            context_,
            static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                              LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
            static_cast<libusb_hotplug_flag>(0), InstrumentVendorId(), LIBUSB_HOTPLUG_MATCH_ANY,
            LIBUSB_HOTPLUG_MATCH_ANY, &CImpl::OnHotplug, this, &hotplugHandle_) == LIBUSB_SUCCESS;
  }
  if (CExchangeRecorder::Active()) {
    CDeviceList devices(context_);
    for (libusb_device* device : devices) RecordDevice("present", device);
  }
  if (!hotplug_) Poll();  // the starting point; changes are reported from here on
  // Started last, because Run uses the context, hotplug_ and the polling state without a lock.
  thread_ = std::thread([this] { Run(); });
}

// The order matters. Interfaces are closed while the event thread still runs, since it handles the
// events that bring cancelled transfers back. Then the thread is stopped and joined, and the
// context goes last, after everything that uses it.
CInstrumentDriver::CImpl::~CImpl() {
  std::map<DeviceHandle, std::shared_ptr<COpenInterface>> open;
  {
    std::lock_guard<std::mutex> lock(handlesMutex_);
    open.swap(handles_);
  }
  for (auto& entry : open) entry.second->Close();
  open.clear();
  abandoned_.clear();
  // Must be set before the interrupt. Otherwise the thread could wake, find stop_ still false and
  // go back to sleep, holding up the join for as long as kIdleWait.
  stop_ = true;
  libusb_interrupt_event_handler(context_);
  thread_.join();
  // A clear still in flight holds its interface, and closes the device handle when it ends.
  clearer_.Stop();
  // The callback has this object as its argument, so it is withdrawn while both the object and the
  // context still exist.
  if (hotplug_) libusb_hotplug_deregister_callback(context_, hotplugHandle_);
  libusb_exit(context_);
}

int CInstrumentDriver::CImpl::ListInterfaces(const Guid& interfaceClass,
                                             std::vector<std::string>* paths) {
  // Cleared before the first check, so the caller gets an empty list with every error.
  paths->clear();
  const std::string name = ClassName(interfaceClass);
  if (name.empty()) return Platform::kErrInvalidParameter;
  CDeviceList devices(context_);
  if (devices.Error()) return devices.Error();
  // Each listing is also a chance to let go of abandoned interfaces; the fresh device list shows
  // which of their devices are gone.
  ReleaseAbandoned(devices, nullptr);
  std::vector<DevicePath> found;
  for (libusb_device* device : devices) {
    ForEachClassInterface(
        device, [&](const libusb_device_descriptor&, const libusb_interface_descriptor& setting,
                    const Guid& itsClass) {
          if (itsClass != interfaceClass) return;
          DevicePath path = DevicePosition(device);
          path.interfaceNumber = setting.bInterfaceNumber;
          path.className = name;
          found.push_back(std::move(path));
        });
  }
  // Sorts by physical place first and by address last, so the order follows the ports and not the
  // order of plugging in. Port chains compare element by element: {1} comes before {1, 2}, and
  // that before {2}.
  std::sort(found.begin(), found.end(), [](const DevicePath& a, const DevicePath& b) {
    return std::tie(a.bus, a.ports, a.interfaceNumber, a.address) <
           std::tie(b.bus, b.ports, b.interfaceNumber, b.address);
  });
  for (const auto& path : found) paths->push_back(path.Format());
  return Platform::kErrSuccess;
}

// Finds the interface again from its path, takes the interface lock, opens and claims it through
// libusb, and starts it. A handle number is given out only when all of that has worked; on each
// earlier return the caller's handle stays kInvalidHandle.
int CInstrumentDriver::CImpl::OpenDevice(const std::string& text, OpenMode mode,
                                         DeviceHandle* handle) {
  *handle = kInvalidHandle;
  DevicePath wanted;
  if (!DevicePath::Parse(text, &wanted) || !ClassByName(wanted.className)) {
    return Platform::kErrNotFound;
  }
  const Guid& wantedClass = *ClassByName(wanted.className);

  CDeviceList devices(context_);
  if (devices.Error()) return devices.Error();
  // A handle of our own left behind on this interface would make it look held.
  ReleaseAbandoned(devices, &wanted);
  libusb_device* device = nullptr;
  InterfaceDescription description;
  for (libusb_device* candidate : devices) {
    DevicePath position = DevicePosition(candidate);
    // The address has to match too, so a path listed before the device was plugged in again finds
    // nothing and ends in kErrNotFound, even if the device is on the same port.
    if (position.bus != wanted.bus || position.address != wanted.address ||
        position.ports != wanted.ports) {
      continue;
    }
    ForEachClassInterface(
        candidate, [&](const libusb_device_descriptor& descriptor,
                       const libusb_interface_descriptor& setting, const Guid& itsClass) {
          if (setting.bInterfaceNumber != wanted.interfaceNumber || itsClass != wantedClass) return;
          // This pointer is borrowed from devices, which has to stay alive until libusb_open takes
          // its own reference.
          device = candidate;
          description.path = wanted;
          description.manufacturerIndex = descriptor.iManufacturer;
          description.productIndex = descriptor.iProduct;
          description.serialIndex = descriptor.iSerialNumber;
          description.interfaceIndex = setting.iInterface;
          FindEndpoints(setting, &description);
        });
  }
  if (!device) return Platform::kErrNotFound;

  char node[40];
  // Bus 1, address 7 gives /dev/bus/usb/001/007. The lock is taken on this node together with the
  // interface number, so two interfaces of one device are told apart.
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", static_cast<unsigned>(wanted.bus),
                static_cast<unsigned>(wanted.address));
  auto lock = std::make_unique<CInterfaceLock>();
  // Taken before the device is opened, so an interface that is locked elsewhere is refused without
  // touching the device. The lock object moves into the open interface later; on an early return
  // it is destroyed here.
  int error = lock->Acquire(node, wanted.interfaceNumber);
  if (error != Platform::kErrSuccess) return error;

  libusb_device_handle* usb = nullptr;
  error = ErrorFromLibusb(libusb_open(device, &usb));
  if (error != Platform::kErrSuccess) return error;
  // A kernel driver bound to the interface is detached by the claim and gets it back when
  // the handle releases it. Where libusb cannot detach, the claim fails as busy.
  libusb_set_auto_detach_kernel_driver(usb, 1);
  const int claim = libusb_claim_interface(usb, wanted.interfaceNumber);
  error = ErrorFromLibusb(claim);
  // Busy is another program, unless a kernel driver (not usbfs) is what holds it.
  if (claim == LIBUSB_ERROR_BUSY && libusb_kernel_driver_active(usb, wanted.interfaceNumber) == 1) {
    error = Platform::kErrKernelDriverActive;
  }
  if (error != Platform::kErrSuccess) {
    // No COpenInterface exists yet, so the raw handle is closed by hand. From the construction
    // below on, cleaning up goes through open->Close() instead.
    libusb_close(usb);
    return error;
  }
  auto open = std::make_shared<COpenInterface>(usb, mode, std::move(description), std::move(lock),
                                              clearer_);
  error = open->Start();
  if (error != Platform::kErrSuccess) {
    open->Close();
    return error;
  }
  // Locked only now, so that a slow open does not hold up calls on other handles.
  std::lock_guard<std::mutex> guard(handlesMutex_);
  *handle = nextHandle_++;
  handles_.emplace(*handle, std::move(open));
  return Platform::kErrSuccess;
}

// Returns a shared copy, so the interface stays alive for the caller even if another thread closes
// the handle meanwhile. Null means that the number was never given out or is already closed.
std::shared_ptr<COpenInterface> CInstrumentDriver::CImpl::Find(DeviceHandle handle) {
  std::lock_guard<std::mutex> lock(handlesMutex_);
  const auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : it->second;
}

// The handle leaves the map before the interface is closed. New calls then get kErrInvalidHandle
// at once, and of two threads closing the same handle only one gets to Close().
int CInstrumentDriver::CImpl::CloseHandle(DeviceHandle handle) {
  std::shared_ptr<COpenInterface> open;
  {
    std::lock_guard<std::mutex> lock(handlesMutex_);
    const auto it = handles_.find(handle);
    if (it == handles_.end()) return Platform::kErrInvalidHandle;
    open = std::move(it->second);
    handles_.erase(it);
  }
  // False means that transfers are still out. The object must not go away under them, so it is
  // parked in abandoned_; the caller still gets success, because the handle itself is gone.
  if (!open->Close()) {
    std::lock_guard<std::mutex> lock(handlesMutex_);
    abandoned_.push_back(std::move(open));
  }
  return Platform::kErrSuccess;
}

// Takes the whole list out under the lock, works on it unlocked, and puts back what has to stay. A
// concurrent scan then finds an empty list and does not handle the same interface twice.
void CInstrumentDriver::CImpl::ReleaseAbandoned(const CDeviceList& present,
                                                const DevicePath* reopened) {
  std::vector<std::shared_ptr<COpenInterface>> kept;
  {
    std::lock_guard<std::mutex> lock(handlesMutex_);
    kept.swap(abandoned_);
  }
  for (auto it = kept.begin(); it != kept.end();) {
    COpenInterface& open = **it;
    // Compares the address as well: a device that left as address 7 and came back as 8 is not
    // present as far as the old interface is concerned, so that one is let go.
    const bool stillPresent = std::any_of(present.begin(), present.end(), [&](libusb_device* device) {
      return SameDevice(DevicePosition(device), open.Path());
    });
    const bool isReopened = reopened && SameDevice(*reopened, open.Path()) &&
                            reopened->interfaceNumber == open.Path().interfaceNumber;
    // The gentle way is tried first for every entry. Force is used only if the device is gone or
    // the caller is about to open this very interface, which the old claim would block.
    if (open.TryClose()) {
      it = kept.erase(it);
    } else if (!stillPresent || isReopened) {
      open.ForceClose();
      it = kept.erase(it);
    } else {
      ++it;
    }
  }
  std::lock_guard<std::mutex> lock(handlesMutex_);
  // Appended and not assigned, because CloseHandle may have added entries while the lock was free.
  abandoned_.insert(abandoned_.end(), std::make_move_iterator(kept.begin()),
                    std::make_move_iterator(kept.end()));
}

// Waits for a running callback to end, so once this returns the previous callback is no longer
// called and what it uses may be destroyed. It must not be called from inside the callback, since
// the mutex is not recursive.
void CInstrumentDriver::CImpl::SetDeviceChangeCallback(DeviceChangeCallback callback) {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  callback_ = std::move(callback);
}

int LIBUSB_CALL CInstrumentDriver::CImpl::OnHotplug(libusb_context*, libusb_device* device,
                                                    libusb_hotplug_event event, void* self) {
  // Runs inside libusb's event handling; the callback is called later, outside of it.
  if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) {
    RecordDevice("arrive", device);
  } else if (CExchangeRecorder* recorder = CExchangeRecorder::Active()) {
    recorder->DeviceLeft(DevicePosition(device));
  }
  static_cast<CImpl*>(self)->QueueChange(
      event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? DeviceChange::Arrived : DeviceChange::Left);
  // Zero keeps the callback registered; 1 would make libusb remove it.
  return 0;
}

void CInstrumentDriver::CImpl::QueueChange(DeviceChange change) {
  std::lock_guard<std::mutex> lock(changesMutex_);
  changes_.push_back(change);
}

// Stands in for hotplug by comparing the present devices with those of the last poll. Departures
// are queued before arrivals, so a device that changed its address between two polls shows as Left
// and then Arrived.
void CInstrumentDriver::CImpl::Poll() {
  std::set<std::tuple<int, std::vector<std::uint8_t>, int>> present;
  CDeviceList devices(context_);
  // Returns before polled_ is touched, so a failed listing is not mistaken for the departure of
  // every device; the next poll compares with the last good state.
  if (devices.Error()) return;
  for (libusb_device* device : devices) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS ||
        descriptor.idVendor != InstrumentVendorId()) {
      continue;
    }
    const DevicePath position = DevicePosition(device);
    present.emplace(position.bus, position.ports, position.address);
  }
  // On the first poll the recorder is left out, because the constructor has already recorded the
  // attached devices as present.
  CExchangeRecorder* recorder = polledOnce_ ? CExchangeRecorder::Active() : nullptr;
  polledOnce_ = true;
  for (const auto& key : polled_) {
    if (present.count(key)) continue;
    if (recorder) {
      DevicePath position;
      std::tie(position.bus, position.ports, position.address) = key;
      recorder->DeviceLeft(position);
    }
    QueueChange(DeviceChange::Left);
  }
  for (libusb_device* device : devices) {
    const DevicePath position = DevicePosition(device);
    const auto key = std::make_tuple(int{position.bus}, position.ports, int{position.address});
    // The list holds devices of all vendors, and those that were filtered out above are not in
    // present, so they are skipped here as well.
    if (!present.count(key) || polled_.count(key)) continue;
    if (recorder) RecordDevice("arrive", device);
    QueueChange(DeviceChange::Arrived);
  }
  polled_.swap(present);
}

// The queue is emptied under its own mutex first, so new changes can be queued while the callback
// runs. There is one call for each change, in order; with no callback set the changes are dropped.
void CInstrumentDriver::CImpl::DeliverDeviceChanges() {
  std::deque<DeviceChange> changes;
  {
    std::lock_guard<std::mutex> lock(changesMutex_);
    changes.swap(changes_);
  }
  std::lock_guard<std::mutex> lock(callbackMutex_);
  for (DeviceChange change : changes) {
    if (callback_) callback_(change);
  }
}

void CInstrumentDriver::CImpl::Run() {
  Platform::SetCurrentThreadName("usb-driver");
  // Sleeps until libusb has something to handle, or (without hotplug) until the next poll of
  // the device list: an idle tool does not wake up. The destructor ends the wait with
  // libusb_interrupt_event_handler after setting stop_.
  auto nextPoll = std::chrono::steady_clock::now() + kPollInterval;
  while (!stop_) {
    timeval timeout{kIdleWait.count(), 0};
    if (!hotplug_) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
          nextPoll - std::chrono::steady_clock::now());
      // A poll that is already due gives a wait of zero and not a negative timeout. With 320 ms
      // left the count is 320000 microseconds, split into 0 seconds and 320000 microseconds.
      const auto wait = std::max(left.count(), std::chrono::microseconds::rep{0});
      timeout = {static_cast<time_t>(wait / 1000000), static_cast<suseconds_t>(wait % 1000000)};
    }
    libusb_handle_events_timeout_completed(context_, &timeout, nullptr);
    // The clears this round's completions asked for, now that it reaps nothing more.
    clearer_.Release();
    if (!hotplug_ && std::chrono::steady_clock::now() >= nextPoll) {
      Poll();
      // Counted from the end of the poll, so a slow listing delays the next one and does not lead
      // to several in a row.
      nextPoll = std::chrono::steady_clock::now() + kPollInterval;
    }
    // Comes after both the event handling and the poll, so changes found in this round are
    // delivered in the same round.
    DeliverDeviceChanges();
  }
}

// ---- the public face ---------------------------------------------------------------------

CInstrumentDriver::CInstrumentDriver() : impl_(std::make_unique<CImpl>()) {}
// Defined here because destroying the unique_ptr needs the complete CImpl, which only this source
// has.
CInstrumentDriver::~CInstrumentDriver() = default;

const char* CInstrumentDriver::DriverId() { return "VKUSB user-space driver 1.0 (libusb-1.0)"; }

int CInstrumentDriver::ListInterfaces(const Guid& interfaceClass, std::vector<std::string>* paths) {
  if (!paths) return Platform::kErrInvalidParameter;
  return impl_->ListInterfaces(interfaceClass, paths);
}

// Works on the text alone and asks no device, so it also answers for a device that is gone. A path
// that does not parse gives an empty string.
std::string CInstrumentDriver::PortChainOf(const std::string& path) {
  DevicePath parsed;
  return DevicePath::Parse(path, &parsed) ? parsed.PortChain() : std::string();
}

int CInstrumentDriver::OpenDevice(const std::string& path, OpenMode mode, DeviceHandle* handle) {
  if (!handle) return Platform::kErrInvalidParameter;
  const int result = impl_->OpenDevice(path, mode, handle);
  // Failed opens are recorded too, with their error; only a call without a handle pointer is
  // turned down before it gets here.
  if (CExchangeRecorder* recorder = CExchangeRecorder::Active()) recorder->Open(path, mode, result);
  return result;
}

int CInstrumentDriver::AssociateCompletionPort(DeviceHandle handle, Platform::CCompletionPort* port,
                                               std::uintptr_t key) {
  auto open = impl_->Find(handle);
  return open ? open->Associate(port, key) : Platform::kErrInvalidHandle;
}

int CInstrumentDriver::IoControl(DeviceHandle handle, std::uint32_t code, const void* in,
                                 std::uint32_t inSize, void* out, std::uint32_t outSize,
                                 std::uint32_t* bytesReturned) {
  auto open = impl_->Find(handle);
  if (!open) {
    // With no interface to do it, the count is zeroed here so that the caller does not read a
    // stale value.
    if (bytesReturned) *bytesReturned = 0;
    return Platform::kErrInvalidHandle;
  }
  return open->IoControl(code, in, inSize, out, outSize, bytesReturned);
}

int CInstrumentDriver::ReadAsync(DeviceHandle handle, void* buffer, std::uint32_t length,
                                 Platform::COverlapped* overlapped) {
  auto open = impl_->Find(handle);
  return open ? open->ReadAsync(buffer, length, overlapped) : Platform::kErrInvalidHandle;
}

int CInstrumentDriver::WriteAsync(DeviceHandle handle, const void* data, std::uint32_t length,
                                  Platform::COverlapped* overlapped) {
  auto open = impl_->Find(handle);
  return open ? open->WriteAsync(data, length, overlapped) : Platform::kErrInvalidHandle;
}

int CInstrumentDriver::GetOverlappedResult(DeviceHandle handle, Platform::COverlapped* overlapped,
                                           std::uint32_t* bytes, bool wait) {
  if (!overlapped) return Platform::kErrInvalidParameter;
  // A finished record answers even after its handle was closed; only a wait needs a handle
  // whose close would end the transfer.
  const int result = overlapped->GetResult(bytes, false);
  // Anything but incomplete is final, and a caller that does not wait gets incomplete as its
  // answer. Only an unfinished transfer with wait set goes on to the handle check and the blocking
  // call.
  if (result != Platform::kErrIoIncomplete || !wait) return result;
  if (!impl_->Find(handle)) return Platform::kErrInvalidHandle;
  return overlapped->GetResult(bytes, true);
}

int CInstrumentDriver::CancelIo(DeviceHandle handle) {
  auto open = impl_->Find(handle);
  return open ? open->CancelIo() : Platform::kErrInvalidHandle;
}

int CInstrumentDriver::CloseHandle(DeviceHandle handle) { return impl_->CloseHandle(handle); }

void CInstrumentDriver::SetDeviceChangeCallback(DeviceChangeCallback callback) {
  impl_->SetDeviceChangeCallback(std::move(callback));
}

}  // namespace Driver
