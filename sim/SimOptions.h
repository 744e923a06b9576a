#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace Sim {

// Image types of the Ctrl protocol: what the instrument runs.
enum class ImageType : std::uint8_t {
    Os = 0,             // the instrument's operating system
    UpdateProgram = 4,  // the program that receives a new OS
};

// Protocol ids of the frame header.
constexpr std::uint32_t kProtocolIT = 2;
constexpr std::uint32_t kProtocolUI = 6;
constexpr std::uint32_t kProtocolCtrl = 7;

// Names one request the host sends: protocol id, message id, and which occurrence counts
// (1 = the first such request since the instrument was created, 2 = the second, ...;
// 0 = every one). A default-constructed match names nothing.
struct MessageMatch {
    std::uint32_t protocol = 0xFFFFFFFFu;
    std::uint32_t message = 0xFFFFFFFFu;
    std::uint32_t occurrence = 0;

    bool Enabled() const { return protocol != 0xFFFFFFFFu; }
};

// Faults, chosen per run. Each default is "behave like a healthy instrument".
struct SimFaults {
    // The instrument takes the request and never answers it.
    MessageMatch noAnswer;
    // The answer to the request is sent with a corrupted CRC.
    MessageMatch badCrc;
    // The instrument leaves the bus (and stays off) when it receives the request.
    MessageMatch unplugOn;
    // Refusals (status 1 in the acknowledgement): the erase of this block index (-1: none);
    // CReqXfrBegin; the data request of this 0-based index within a transfer (-1: none);
    // CReqXfrEnd.
    int refuseEraseBlock = -1;
    bool refuseXfrBegin = false;
    int refuseXfrDataChunk = -1;
    bool refuseXfrEnd = false;
    // A reboot into the update program comes back still running the OS.
    bool stayInOsAfterReboot = false;
    // The n-th reboot (1-based, counting every reboot) leaves the bus and never comes back;
    // 0: every reboot comes back.
    unsigned noReturnAfterReboot = 0;
    // Delay before every answer frame is handed to the host.
    std::chrono::milliseconds latency{0};
    // Delay before the answer of every control request (a slow firmware); the host's own
    // time-out still ends a request that waits longer.
    std::chrono::milliseconds controlLatency{0};
    // Another program holds the device: claiming its interface fails with EBUSY.
    bool heldByOther = false;
    // The device takes every control request and never answers it (hung firmware): each
    // stays pending until the host gives up on it.
    bool silentControl = false;
    // Cancelling a pending transfer has no effect (a hung controller): the transfer ends only
    // when the device leaves the bus, or the host releases the interface (the kernel kills the
    // interface's bulk and interrupt transfers) or closes the device node.
    bool stuckCancel = false;
    // A request to clear a halted endpoint is not answered (the device NAKs it) until the
    // test answers it (CSimulatedInstrument::AnswerHeldClearHalts) or the device leaves.
    bool holdClearHalt = false;
    // After booting the OS the instrument reports a version one above the one in its flash.
    bool wrongVersionAfterRestart = false;
    // The update program does not offer the UI protocol (no display).
    bool noDisplay = false;
    // The display offers a progress item only, no text item.
    bool displayWithoutText = false;

    // Packet mode only: answers whose length is a multiple of the packet size end without
    // the zero-length packet that would close them, so the host's read goes on into the
    // next answer (or waits for one).
    bool noZeroLengthPacket = false;
    // The write that carries the request stalls: the frame is not taken and the bulk OUT
    // endpoint stays halted until the host clears it.
    MessageMatch stallOut;
    // The request is taken, but instead of its answer the bulk IN endpoint stalls and stays
    // halted until the host clears it; the answer is lost.
    MessageMatch stallIn;
    // A kernel driver is bound to the interface when the device comes on the bus: one the
    // host may detach (and attach again when it lets go), or one that refuses to go.
    enum class KernelDriver { None, Detachable, Stuck };
    KernelDriver kernelDriver = KernelDriver::None;
    // The device node grants nobody access (mode 0000): a client without CAP_DAC_OVERRIDE
    // (any user but root, or root without that capability) gets EACCES when it opens it.
    bool noPermission = false;
    // The memory layout (IT CRpyInfo) names no memory: table 0 is empty.
    bool emptyLayout = false;
    // Before answering the request, the instrument sends a CRpyVersionSpec nobody asked for.
    MessageMatch strayVersionSpecOn;
};

struct SimOptions {
    // What the instrument runs when it is created.
    ImageType initialMode = ImageType::Os;
    // The OS initially in flash: an image of this version and build (built in place), or,
    // with initialFlashBlank, an erased flash (the instrument then starts in its update
    // program whatever initialMode says).
    std::uint16_t osVersion = 100;
    std::uint16_t osBuild = 1;
    bool initialFlashBlank = false;
    // The update program's own version (CQryVersionSpec for image type 4, vendor request 7).
    std::uint16_t updaterVersion = 150;
    std::uint16_t updaterBuild = 7;

    // Flash area that receives the OS image: start address, size and erase block size.
    std::uint32_t flashAddress = 0x00100000;
    std::uint32_t flashSize = 8u * 1024 * 1024;
    std::uint32_t blockSize = 64u * 1024;
    // Largest message the instrument accepts (vendor request 8, the host's deviceParameter),
    // and the update program's own (0: the same). A longer frame is dropped (event=frame-too-long).
    std::uint32_t messageSize = 49152;
    std::uint32_t updaterMessageSize = 0;

    // How the bulk pipes carry frames. Off: every transfer is one whole frame both ways.
    // On: as a real device controller, in packets of bulkPacketSize bytes. A receive ends on
    // a short packet, a zero-length packet or a full buffer of the message size; a frame
    // that ends on a packet boundary without a zero-length packet waits, and the next
    // write's bytes join it. Answers go out the same way: one whose length is a multiple of
    // the packet size and below the host's read size (49152) is closed by a zero-length
    // packet; the host's read ends on a short packet, a zero-length packet or its buffer
    // being full.
    bool packetMode = false;
    // wMaxPacketSize of both bulk endpoints: 512 (high speed) or 64 (full speed).
    std::uint16_t bulkPacketSize = 512;

    // Time the instrument stays off the bus while it reboots.
    std::chrono::milliseconds rebootTime{200};
    // Serial number and product strings (UTF-8; the string descriptors carry them as UTF-16).
    std::string serialNumber = "SIM-0001";
    std::string product = "Vell Karsto HX";
    // Put the device on the bus as soon as it is created.
    bool plugged = true;

    SimFaults faults;

    // Called with every event line as it is logged, on the thread that logs it (a umockdev
    // or timer thread): it must be quick and must not call back into the instrument.
    std::function<void(const std::string&)> onEvent;
};

}  // namespace Sim
