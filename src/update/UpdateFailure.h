#pragma once

#include <cstdint>

// Why an update did not end in success, as the engine reports it through GetFailure(). Set
// with every transition to Failed (the text that says it in words is shown at the same time),
// and when ProcessFile refuses to start an update. Callers such as the console program map
// it to their own result codes; the values are not part of any wire or file format.
enum class UpdateFailure : std::int32_t
{
    None = 0,          // no failure: idle, running, or ended in success
    Image,             // the image given to the update cannot be used
    NoInstrument,      // the update was asked for without an instrument attached
    StepFailed,        // the instrument refused a step, cannot do it, or answered out of turn
    ContactLost,       // the instrument left, the link failed, or a reply did not come in time
    VersionMismatch,   // back from the restart with another version than the image's, or not
                       // running its OS
};
