#pragma once

#include <unistd.h>

namespace ToolApp {

// An open file descriptor, closed when this goes (none when negative).
class CFileDescriptor
{
public:
    explicit CFileDescriptor(int descriptor = -1) : m_descriptor(descriptor) {}
    ~CFileDescriptor()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;

    int Get() const { return m_descriptor; }
    // Hands the descriptor over to the caller, who closes it.
    int Release()
    {
        const int descriptor = m_descriptor;
        m_descriptor = -1;
        return descriptor;
    }

private:
    int m_descriptor;
};

}  // namespace ToolApp
