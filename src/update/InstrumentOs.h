#pragma once

#include <cstdint>

// What the instrument's OS is at a moment of an update, and so what stopping the update then
// leaves it with: the one answer behind the quit question, the console's Ctrl-C warning and the
// hints after a failure or an interruption (CUpdateEngine::GetInstrumentOs). Not part of any
// format.
enum class InstrumentOs : std::int32_t
{
    Unchanged,     // it ran its OS and nothing of it was erased: it keeps that OS
    Incomplete,    // erased in part or whole, or it had no working OS: none until an update ends
    NewOsWritten,  // the whole new OS was sent and acknowledged: it starts it once it restarts
};
