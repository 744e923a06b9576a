#pragma once

#include <string>

namespace Sim {

// The instrument's display as the host borrows it: whether the host holds it, the last
// text and the last progress value it showed. Not thread-safe: the model serialises access.
class CDisplay {
public:
    void Begin() { m_held = true; }
    void End() { m_held = false; }
    void SetText(const std::string& text) { m_text = text; }
    void SetProgress(int value) { m_progress = value; }

    bool IsHeld() const { return m_held; }
    const std::string& GetText() const { return m_text; }
    int GetProgress() const { return m_progress; }

private:
    bool m_held = false;
    std::string m_text;
    int m_progress = -1;
};

}  // namespace Sim
