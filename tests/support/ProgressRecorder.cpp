/*
 * Picks recorded calls out by the word they start with.
 */
#include "ProgressRecorder.h"

namespace TestSupport {

std::vector<std::string> CProgressRecorder::Of(const std::string& kind) const
{
    std::vector<std::string> calls;
    // The space ends the word, so a kind cannot match a longer word that merely begins with it.
    const std::string prefix = kind + " ";
    for (const std::string& call : m_calls)
        if (call.compare(0, prefix.size(), prefix) == 0)
            calls.push_back(call.substr(prefix.size()));
    return calls;
}

std::string CProgressRecorder::Last(const std::string& kind) const
{
    const std::vector<std::string> calls = Of(kind);
    return calls.empty() ? std::string() : calls.back();
}

}  // namespace TestSupport
