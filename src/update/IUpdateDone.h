#pragma once

// Implemented by the application object; the update engine finds it through the framework's
// global application object (dynamic_cast<IUpdateDone*>(wxTheApp)) after a verified update.
// Called on the GUI thread.
class IUpdateDone
{
public:
    virtual void UpdateDone() = 0;

protected:
    ~IUpdateDone() = default;
};
