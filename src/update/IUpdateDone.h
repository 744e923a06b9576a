#pragma once

#include "update/UpdateFailure.h"

// Implemented by the application object; the update engine finds it through the framework's
// global application object (dynamic_cast<IUpdateDone*>(wxTheApp)) when an update has ended.
// Called on the GUI thread.
class IUpdateDone
{
public:
    // After a verified update.
    virtual void UpdateDone() = 0;
    // When the engine has entered Failed, during an update or while waiting for one: the
    // update has ended and nothing follows. Called once per engine, with the cause.
    virtual void UpdateFailed(UpdateFailure why) = 0;

protected:
    ~IUpdateDone() = default;
};
