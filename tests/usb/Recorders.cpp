/*
 * Stores what the manager's callbacks report, so that a test can wait for it and read it from its
 * own thread. The callbacks append under a mutex, and those that add a frame, write or error wake
 * the waiting test. The getters return copies made under the same mutex, so a result stays stable
 * while further callbacks arrive.
 */
#include "Recorders.h"

#include <algorithm>
#include <chrono>

namespace UsbTest {

bool CFactoryRecorder::Has(const std::string& line) const
{
    const auto lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

void CStreamRecorder::OnBulkData(const Fenwix::USB::USBResult&, const uint8_t* data, int length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Copies the bytes, so the record does not depend on the caller's buffer after the return.
    m_frames.emplace_back(data, data + length);
    m_changed.notify_all();
}

void CStreamRecorder::OnWriteDone(const Fenwix::USB::USBResult& result, int bytes, int context, int writeId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_writes.push_back(Write{result, bytes, context, writeId});
    m_changed.notify_all();
}

void CStreamRecorder::OnStreamError(const Fenwix::USB::USBResult& result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_errors.push_back(result.code);
    m_changed.notify_all();
}

void CStreamRecorder::OnDisconnected()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // No wake-up here: the waits look at frames and writes alone.
    ++m_disconnects;
}

bool CStreamRecorder::WaitForFrames(size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is tested before sleeping, so frames that came earlier count at once; false
    // means that the time ran out.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_frames.size() >= count; });
}

bool CStreamRecorder::WaitForWrites(size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_writes.size() >= count; });
}

std::vector<std::vector<uint8_t>> CStreamRecorder::Frames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

std::vector<CStreamRecorder::Write> CStreamRecorder::Writes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writes;
}

std::vector<int> CStreamRecorder::Errors() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errors;
}

int CStreamRecorder::Disconnects() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_disconnects;
}

}  // namespace UsbTest
