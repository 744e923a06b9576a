#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "update/IProgress.h"

namespace TestSupport {

// Records every call of the update logic to the window, in order, as text:
// "percent 40", "message Sending update...", "status ...", "image v2.05", "enable 1".
class CProgressRecorder : public IProgress
{
public:
    void SetPercent(std::int32_t percent) override { Add("percent " + std::to_string(percent)); }
    void ShowMessage(const wxString& text) override { Add("message " + text.utf8_string()); }
    void ShowStatus(const wxString& text) override { Add("status " + text.utf8_string()); }
    void ShowImageVersion(const wxString& text) override { Add("image " + text.utf8_string()); }
    void EnableUpdate(bool enable) override { Add(std::string("enable ") + (enable ? "1" : "0")); }

    const std::vector<std::string>& Calls() const { return m_calls; }
    // The calls that start with `kind` ("percent", "message", ...), without the prefix.
    std::vector<std::string> Of(const std::string& kind) const;
    // The last call of that kind, or "" when there was none.
    std::string Last(const std::string& kind) const;
    void Clear() { m_calls.clear(); }

private:
    void Add(std::string call) { m_calls.push_back(std::move(call)); }

    std::vector<std::string> m_calls;
};

}  // namespace TestSupport
