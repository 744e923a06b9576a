#pragma once
// Fakes of the manager's two callback interfaces that record what they are told, for tests.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "usb/IFactoryCallback.h"
#include "usb/IStreamCallback.h"

namespace UsbTest {

// Factory notifications, as lines "added 0", "removed 0", "error 2", "unusable 0: 2 <error>".
class CFactoryRecorder : public Fenwix::USB::IFactoryCallback
{
public:
    void OnDeviceAdded(int slot) override { Add("added " + std::to_string(slot)); }
    void OnDeviceRemoved(int slot) override { Add("removed " + std::to_string(slot)); }
    void OnFactoryError(const Fenwix::USB::USBResult& result) override { Add("error " + std::to_string(result.code)); }
    void OnDeviceUnusable(int slot, const Fenwix::USB::USBResult& result) override
    {
        Add("unusable " + std::to_string(slot) + ": " + std::to_string(result.code) + " " +
            std::to_string(result.systemError));
    }

    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    bool Has(const std::string& line) const;

private:
    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Stream notifications from the transport threads. Bulk data are kept whole.
class CStreamRecorder : public Fenwix::USB::IStreamCallback
{
public:
    struct Write {
        Fenwix::USB::USBResult result;
        int bytes, context, writeId;
    };

    void OnInterruptData(const Fenwix::USB::USBResult&, const uint8_t*, int) override {}
    void OnBulkData(const Fenwix::USB::USBResult& result, const uint8_t* data, int length) override;
    void OnWriteDone(const Fenwix::USB::USBResult& result, int bytes, int context, int writeId) override;
    void OnStreamError(const Fenwix::USB::USBResult& result) override;
    void OnDisconnected() override;

    // Waits (bounded) until at least count frames / writes have arrived.
    bool WaitForFrames(size_t count, int timeoutMs = 5000);
    bool WaitForWrites(size_t count, int timeoutMs = 5000);

    std::vector<std::vector<uint8_t>> Frames() const;
    std::vector<Write> Writes() const;
    std::vector<int> Errors() const;
    int Disconnects() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::vector<uint8_t>> m_frames;
    std::vector<Write> m_writes;
    std::vector<int> m_errors;
    int m_disconnects = 0;
};

}  // namespace UsbTest
