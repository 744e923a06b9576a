#pragma once

// The image-transfer client's report to its owner that the image was transferred and
// acknowledged. Called once, on the GUI thread; a failed transfer does not call it.
class IITFinish
{
public:
    virtual void ITProtocolFinished(bool success) = 0;

protected:
    ~IITFinish() = default;
};
