#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <wx/dialog.h>
#include <wx/timer.h>

#include "app/ImageSource.h"
#include "app/UpdateStep.h"
#include "host/HostPortBase.h"
#include "usb/USBDeviceInfo.h"
#include "update/IProgress.h"
#include "usb/Factory.h"

namespace Fenwix::USB {
class CEvent;
class CResultEvent;
}  // namespace Fenwix::USB
class wxButton;
class wxGauge;
class wxStaticText;
class CUpdateEngine;

// The tool's one window: the maker's logo, the version of the carried OS, the status line with
// the Update button, and the progress bar. It owns the USB factory, the port and the update
// engine, hands the embedded OS image to the engine, and shows what the engine reports through
// IProgress. GUI thread only.
class CImageTransferFrame : public wxDialog, public IProgress
{
public:
    // What the window talks to the instrument through: the factory (absent when the port needs
    // none) and the port the engine registers with.
    struct Link
    {
        std::unique_ptr<Fenwix::USB::CFactory> factory;
        std::unique_ptr<Fenwix::Port::CHostPortBase> port;
    };
    // Builds the link for the window, which is the factory's and the port's event target.
    using LinkMaker = std::function<Link(wxEvtHandler& sink, const Fenwix::USB::USBDeviceFilter& filter)>;

    // The window on the USB link: the factory and the USB port. It installs the OS image in
    // imageFile, or the one the tool carries when that is empty.
    CImageTransferFrame(const wxString& title, const wxPoint& pos, const wxSize& size,
                        const wxString& imageFile = wxString());
    // The same window on a link of the caller's making (tests use a scripted port).
    CImageTransferFrame(const wxString& title, const wxPoint& pos, const wxSize& size,
                        const LinkMaker& makeLink, const wxString& imageFile = wxString());
    ~CImageTransferFrame() override;

    void SetPercent(std::int32_t percent) override;
    void ShowMessage(const wxString& text) override;
    void ShowStatus(const wxString& text) override;
    void ShowImageVersion(const wxString& text) override;
    void EnableUpdate(bool enable) override;

    // Update, Send, Done or Try Again, by what the button reads.
    void OnUpdate(wxCommandEvent& event);
    // The buttons offered once an update has ended: the desktop's file manager on the log's
    // folder, what happened onto the clipboard, and (after a failure) closing the window.
    void OnOpenLogFolder(wxCommandEvent& event);
    void OnCopyDetails(wxCommandEvent& event);
    void OnCloseButton(wxCommandEvent& event);
    // A close request (the close box, Ctrl-C in the tool's terminal): asks first while an update
    // runs.
    void OnClose(wxCloseEvent& event);
    // Closes the window without asking (SIGHUP, SIGTERM). A quit question that is shown is ended
    // first, and the window goes once the question has.
    void CloseWithoutAsking();
    // After the engine verified the update: the button becomes "Done", the hint line says which
    // OS the instrument now runs, the line under it where the update's log is (logPath, empty
    // without one; logError: why it could not be written completely, empty when it could) and its
    // recording (recordingPath, empty without one).
    void OnUpdateDone(const wxString& logPath, const wxString& logError, const wxString& recordingPath = wxString());
    // After the engine has failed: the hint line says what to do next, the line under it where
    // the update's log and recording are (as above); the computer may sleep again. With a usable
    // image the button reads "Try Again", and "Close" closes the window.
    void OnUpdateFailed(const wxString& logPath, const wxString& logError, const wxString& recordingPath = wxString());

    // An instrument that is on the bus but could not be opened: the status line says why and
    // what to do, instead of asking for the instrument.
    void OnDeviceUnusable(Fenwix::USB::CResultEvent& event);
    // A device left: when it was the one that could not be opened, the status line asks for the
    // instrument again; while no instrument is open and no update runs, the port takes another
    // one that is connected already.
    void OnDeviceRemoved(Fenwix::USB::CEvent& event);

private:
    // No instrument open, no update running: the window asks for an instrument.
    bool WaitingForAnInstrument() const;
    void LoadLayout();
    void LoadOsImage(const wxString& imageFile);
    // Builds the factory, the port and the engine (what the window talks to the instrument through).
    void BuildLink();
    // Try Again: what a restart of the tool would do. The engine, the port and the factory are
    // built anew, and the window waits for the instrument as at its start.
    void StartAfresh();
    // Whether the user wants the update pressed for: asks when the instrument runs the carried
    // OS already, or a newer one.
    bool ConfirmInstall();
    // Offers what the user may do once an update has ended (success: whether it succeeded).
    void ShowEnding(bool success, const wxString& logPath, const wxString& logError, const wxString& recordingPath);
    // Where the ended update's log and recording are, the home shown as ~.
    wxString EndedLogText(bool pathsOnTheirOwnLines) const;
    // What Copy Details puts on the clipboard.
    wxString Details() const;
    void SetStatusLine(const wxString& text);
    // The line under the status line: what to do next; hidden while empty.
    void SetHintLine(const wxString& text);
    void ShowWrapped(wxStaticText& line, const wxString& text);
    // The same at `width` pixels instead of the line's width in the layout.
    void ShowWrapped(wxStaticText& line, const wxString& text, int width);
    // The bar's value as a figure beside it.
    void ShowPercent();
    // The line under the bar: which step of the update the bar belongs to and, while sending,
    // the time left once it can be told; hidden while no update runs.
    void ShowStep();
    // Starts the update (the button was pressed, on mains power or after the user's leave).
    void StartUpdate();
    // On battery: asks whether to wait for mains power (CBatteryQuestion). True to update now.
    bool AskOnBattery();
    // Waits for mains power to start the update; stops when the update is no longer offered.
    void WaitForPower(bool wait);
    void OnPowerWatch(wxTimerEvent& event);
    // Asks whether to quit the running update (CQuitQuestion). True to quit.
    bool AskQuit();
    // Destroys the window. An update that runs is interrupted: the hint line (and so the log)
    // says what that leaves the instrument with, and the application ends the update's log and
    // recording once the window is gone.
    void Quit();
    // Ends the quit question and the install question, when shown, as if No had been answered.
    void WithdrawQuestions();
    // While an update runs: says on the hint line that the tool waits for the instrument once a
    // reply is long in coming, and takes it away when the reply has come.
    void OnWaitWatch(wxTimerEvent& event);
    void SetImageVersionLine(const wxString& text);

    // Destroyed in reverse order: the engine first, then the port, then the factory, and the
    // image the engine borrows last.
    ToolApp::CImageSource image;
    wxString imageFileName;  // the image file's name, empty for the carried image
    LinkMaker makeLink;
    std::unique_ptr<Fenwix::USB::CFactory> factory;
    std::unique_ptr<Fenwix::Port::CHostPortBase> port;
    wxStaticText* statusText = nullptr;     // owned by the panel
    wxStaticText* osVersionText = nullptr;  // owned by the panel
    wxStaticText* hintText = nullptr;       // owned by the panel
    wxStaticText* percentText = nullptr;    // owned by the panel
    wxStaticText* stepText = nullptr;       // owned by the panel
    wxGauge* progressBar = nullptr;         // owned by the panel
    wxButton* updateButton = nullptr;       // owned by the panel
    wxStaticText* logText = nullptr;        // owned by the panel: where the ended update's log is
    int logLineWidth = 0;                   // the log line's width in the layout
    int panelWidth = 0;                     // the panel's width in the layout
    wxButton* openLogButton = nullptr;      // owned by the panel
    wxButton* copyDetailsButton = nullptr;  // owned by the panel
    wxButton* closeButton = nullptr;        // owned by the panel
    bool updateDone = false;
    bool tryAgain = false;  // the engine failed: the button reads "Try Again"
    wxString endedLogPath;  // the ended update's log, empty without one
    wxString endedLogError;
    wxString endedRecordingPath;  // the ended update's recording, empty without one
    wxString instrumentAtStart;  // the instrument and its OS when Update was pressed
    std::unique_ptr<CUpdateEngine> engine;
    std::uint32_t imageSize = 0;
    const std::uint8_t* imageData = nullptr;  // read-only, not owned: held by `image`
    // The image passed the engine's start-up check. Without it the button stays disabled, so a
    // missing or broken image is never sent to the instrument.
    bool imageUsable = false;
    // The image could not be read or failed its check: its reason stays on the status line.
    bool imageFailed = false;
    wxTimer waitWatch;            // runs while an update runs
    bool waitingShown = false;    // the hint line says that the tool waits for the instrument
    ToolApp::UpdateStep shownStep = ToolApp::UpdateStep::None;
    ToolApp::CTimeLeft timeLeft;  // runs while the step is Sending
    // The quit question while it is shown (it lives on AskQuit's stack), else null.
    wxDialog* quitQuestion = nullptr;
    // The battery question while it is shown (on AskOnBattery's stack), else null.
    wxDialog* batteryQuestion = nullptr;
    wxTimer powerWatch;  // runs while the window waits for mains power to start the update
    // The install question while it is shown (it lives on ConfirmInstall's stack), else null.
    wxDialog* installQuestion = nullptr;
    // The window is to go whatever the question's answer (CloseWithoutAsking while it is shown).
    bool quitWithoutAnswer = false;
    // Slot of the device whose reason for being unusable the status line shows; 255: none.
    int unusableSlot = 255;

    wxDECLARE_CLASS(CImageTransferFrame);
    wxDECLARE_EVENT_TABLE();
};
