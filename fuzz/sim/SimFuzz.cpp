// Fuzz target "sim": the simulated instrument's request parsing. The input is a run of
// records, each [kind: 1 byte][length: 2 bytes, big-endian][bytes]: an even kind hands the
// bytes to the model as one bulk OUT frame, an odd kind as a control transfer (the first
// 8 bytes are the SETUP packet). Reboots the model asks for complete at once.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/model/EventLog.h"
#include "sim/model/IInstrumentHost.h"
#include "sim/model/Instrument.h"

namespace {

class CFuzzHost : public Sim::IInstrumentHost {
public:
    void SendFrame(const std::uint8_t* data, std::size_t length) override
    {
        // Touch the answer so that a frame built past its buffer shows up under ASan.
        for (std::size_t i = 0; i < length; ++i)
            checksum += data[i];
    }
    void LeaveBus(bool returns) override { rebootPending = returns; }
    void StallIn() override {}

    bool rebootPending = false;
    unsigned checksum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Sim::SimOptions options;
    options.initialFlashBlank = true;  // no image to build: starts in the update program
    options.flashSize = 64 * 1024;
    options.blockSize = 4096;
    options.messageSize = 4096;
    Sim::CEventLog log;
    Sim::CInstrument instrument(options, log);
    CFuzzHost host;
    instrument.SetHost(&host);

    std::size_t pos = 0;
    while (pos + 3 <= size) {
        const std::uint8_t kind = data[pos];
        std::size_t length = static_cast<std::size_t>(data[pos + 1] << 8 | data[pos + 2]);
        pos += 3;
        if (length > size - pos)
            length = size - pos;
        const std::vector<std::uint8_t> record(data + pos, data + pos + length);  // exact size for ASan
        pos += length;
        if (kind % 2 == 0) {
            instrument.HandleFrame(record.data(), record.size());
        } else if (record.size() >= 8) {
            const Sim::SetupPacket setup = Sim::SetupPacket::FromBytes(record.data());
            std::vector<std::uint8_t> out;
            if (instrument.HandleControl(setup, out) && out.size() > setup.length)
                __builtin_trap();  // an answer longer than asked for
        }
        if (host.rebootPending) {
            host.rebootPending = false;
            instrument.FinishReboot();
        }
    }
    return 0;
}
