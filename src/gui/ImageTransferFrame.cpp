#include "gui/ImageTransferFrame.h"

#include <algorithm>
#include <cstdio>

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/gauge.h>
#include <wx/iconbndl.h>
#include <wx/imagbmp.h>
#include <wx/imagjpeg.h>
#include <wx/imagpng.h>
#include <wx/imagxpm.h>
#include <wx/log.h>
#include <wx/panel.h>
#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include "app/CommandLine.h"
#include "app/FileNameText.h"
#include "app/Hints.h"
#include "app/InstalledOs.h"
#include "app/Recording.h"
#include "app/UpdateLog.h"
#include "app/UnusableInstrument.h"
#include "gui/AllowSleep.h"
#include "gui/BatteryQuestion.h"
#include "gui/ImageTransferApp.h"
#include "gui/InstallQuestion.h"
#include "gui/NativeWidget.h"
#include "gui/QuitQuestion.h"
#include "gui/ToolNames.h"
#include "host/PortUSB.h"
#include "platform/PowerSource.h"
#include "platform/Resources.h"
#include "update/Texts.h"
#include "update/UpdateEngine.h"
#include "usb/Factory.h"
#include "usb/USBEventTypes.h"

namespace {

// How often a running update is looked at for a reply that is long in coming.
constexpr int kWaitWatchMs = 250;
// How often the power source is asked while the window waits for mains power.
constexpr int kPowerWatchMs = 1000;

// The status line while no instrument is attached.
wxString ConnectRequest()
{
    return wxString::Format("Please connect your %s to the USB port.", Texts::kDisplayName);
}

// Where the layout loader finds the layout and the logo, which it names relative to the layout.
const char* const kLogoFile = "XRC_resource/gui$karsto3.bmp";
const char* const kLayoutFile = "XRC_resource/gui$._gui.xrc";

// The bytes of a resource linked into the tool, or an empty span when it is missing.
struct Bytes
{
    const void* data = nullptr;
    std::size_t size = 0;
};

Bytes LinkedResource(const char* name, const char* type)
{
    Platform::ResourceHandle found = Platform::FindResource(name, type);
    const void* data = Platform::LockResource(Platform::LoadResource(found));
    return data != nullptr ? Bytes{data, Platform::SizeofResource(found)} : Bytes{};
}

// Adds an image handler unless an earlier window of this process did.
template <class Handler>
void AddImageHandler(wxBitmapType type)
{
    if (wxImage::FindHandler(type) == nullptr)
        wxImage::AddHandler(new Handler);  // the image class owns its handlers
}

// Installs the in-memory file system once per process: a dummy file that cannot be opened shows
// that no handler for "memory:" locations is there yet.
void EnsureMemoryFileSystem()
{
    wxMemoryFSHandler::AddFile("XRC_resource/dummy_file", "dummy one");
    wxFileSystem fsys;
    std::unique_ptr<wxFSFile> probe(fsys.OpenFile("memory:XRC_resource/dummy_file"));
    wxMemoryFSHandler::RemoveFile("XRC_resource/dummy_file");
    if (!probe)
        wxFileSystem::AddHandler(new wxMemoryFSHandler);  // the file system owns its handlers
}

// Adds a file to the in-memory file system unless an earlier window of this process did.
void AddMemoryFile(const char* name, const Bytes& bytes)
{
    wxFileSystem fsys;
    std::unique_ptr<wxFSFile> existing(fsys.OpenFile(wxString("memory:") + name));
    if (!existing)
        wxMemoryFSHandler::AddFile(name, bytes.data, bytes.size);
}

// The icon "APPICON": every image of the icon file linked into the tool.
wxIconBundle AppIcons()
{
    wxIconBundle icons;
    const Bytes file = LinkedResource("APPICON", "ICON");
    if (file.data == nullptr)
        return icons;
    wxICOHandler decoder;
    wxMemoryInputStream probe(file.data, file.size);
    const int count = decoder.GetImageCount(probe);
    for (int i = 0; i < count; ++i) {
        wxMemoryInputStream in(file.data, file.size);
        wxImage image;
        if (!decoder.LoadFile(&image, in, false, i))
            continue;
        wxIcon icon;
        icon.CopyFromBitmap(wxBitmap(image));
        icons.AddIcon(icon);
    }
    return icons;
}

CImageTransferFrame::Link UsbLink(wxEvtHandler& sink, const Fenwix::USB::USBDeviceFilter& filter)
{
    CImageTransferFrame::Link link;
    link.factory = std::make_unique<Fenwix::USB::CFactory>(&sink, -1);
    link.port = std::make_unique<Fenwix::Port::CPortUSB>(link.factory.get(), filter, &sink, false);
    return link;
}

}  // namespace

wxIMPLEMENT_CLASS(CImageTransferFrame, wxDialog);

wxBEGIN_EVENT_TABLE(CImageTransferFrame, wxDialog)
    EVT_BUTTON(XRCID("ID_UPDATE_BUTTON"), CImageTransferFrame::OnUpdate)
    EVT_BUTTON(XRCID("ID_OPEN_LOG_BUTTON"), CImageTransferFrame::OnOpenLogFolder)
    EVT_BUTTON(XRCID("ID_COPY_DETAILS_BUTTON"), CImageTransferFrame::OnCopyDetails)
    EVT_BUTTON(XRCID("ID_CLOSE_BUTTON"), CImageTransferFrame::OnCloseButton)
    EVT_CLOSE(CImageTransferFrame::OnClose)
wxEND_EVENT_TABLE()

CImageTransferFrame::CImageTransferFrame(const wxString& title, const wxPoint& pos, const wxSize& size,
                                         const wxString& imageFile)
    : CImageTransferFrame(title, pos, size, UsbLink, imageFile)
{
}

CImageTransferFrame::CImageTransferFrame(const wxString& title, const wxPoint& pos, const wxSize& size,
                                         const LinkMaker& makeLink, const wxString& imageFile)
    : wxDialog(nullptr, wxID_ANY, title, pos, size, wxDEFAULT_DIALOG_STYLE, "dialog"), makeLink(makeLink)
{
    LoadLayout();
    BuildLink();
    LoadOsImage(imageFile);
    // Notifications of the factory that the port passes on to its target, this window.
    Bind(Fenwix::USB::EVT_USB_DEVICE_UNUSABLE, &CImageTransferFrame::OnDeviceUnusable, this);
    Bind(Fenwix::USB::EVT_USB_DEVICE_REMOVED, &CImageTransferFrame::OnDeviceRemoved, this);
    waitWatch.SetOwner(this);
    Bind(wxEVT_TIMER, &CImageTransferFrame::OnWaitWatch, this, waitWatch.GetId());
    powerWatch.SetOwner(this);
    Bind(wxEVT_TIMER, &CImageTransferFrame::OnPowerWatch, this, powerWatch.GetId());
}

CImageTransferFrame::~CImageTransferFrame() = default;

void CImageTransferFrame::BuildLink()
{
    Link link = makeLink(*this, Fenwix::USB::USBDeviceFilter(11, 0));
    factory = std::move(link.factory);
    port = std::move(link.port);
    engine = std::make_unique<CUpdateEngine>(this, port.get());
}

void CImageTransferFrame::StartAfresh()
{
    wxLogMessage("Try Again: the USB connection and the update engine start afresh");
    // The order of the window's destruction: the engine leaves the port, the port the factory.
    engine.reset();
    port.reset();
    factory.reset();
    tryAgain = false;
    updateDone = false;
    unusableSlot = 255;
    instrumentAtStart.clear();
    updateButton->SetLabel("Update");
    updateButton->Disable();
    for (wxWindow* ending : {static_cast<wxWindow*>(logText), static_cast<wxWindow*>(openLogButton),
                             static_cast<wxWindow*>(copyDetailsButton), static_cast<wxWindow*>(closeButton)})
        ending->Hide();
    copyDetailsButton->SetLabel("Copy Details");
    logText->GetParent()->SetMinSize(wxSize(panelWidth, -1));
    SetHintLine(wxString());
    progressBar->SetValue(0);
    ShowPercent();
    BuildLink();
    // The image passed its check at the start; the engine checks it again and shows its version.
    imageUsable = engine->LoadResourceImage(imageData, imageSize);
    if (imageUsable)
        SetStatusLine(ConnectRequest());
}

void CImageTransferFrame::LoadLayout()
{
    wxXmlResource::Get()->InitAllHandlers();
    AddImageHandler<wxXPMHandler>(wxBITMAP_TYPE_XPM);
#if wxUSE_LIBJPEG
    // Where the framework has it: the static wxMSW of scripts/win-deps.sh is built without
    // libjpeg (no picture of the tool is a JPEG).
    AddImageHandler<wxJPEGHandler>(wxBITMAP_TYPE_JPEG);
#endif
    AddImageHandler<wxPNGHandler>(wxBITMAP_TYPE_PNG);

    EnsureMemoryFileSystem();
    AddMemoryFile(kLogoFile, LinkedResource("KARSTO3", "BITMAP"));
    AddMemoryFile(kLayoutFile, LinkedResource("GUI_XRC", "XRC"));
    // A further window of the same process finds the layout loaded already.
    const wxString layout = wxString("memory:") + kLayoutFile;
    wxXmlResource::Get()->Unload(layout);
    wxXmlResource::Get()->Load(layout);

    updateDone = false;

    wxPanel* panel = wxXmlResource::Get()->LoadPanel(this, "ID_PANEL");
    osVersionText = XRCCTRL(*panel, "ID_OS_STATIC_TEXT", wxStaticText);
    statusText = XRCCTRL(*panel, "ID_STATIC_TEXT", wxStaticText);
    hintText = XRCCTRL(*panel, "ID_HINT_TEXT", wxStaticText);
    // What to do next, in plain words, is what the user reads first; the status line keeps the
    // tool's own texts, often technical, as the detail beneath it.
    hintText->SetFont(hintText->GetFont().Bold().Scaled(1.1f));
    statusText->SetFont(statusText->GetFont().Scaled(0.9f));
    updateButton = XRCCTRL(*panel, "ID_UPDATE_BUTTON", wxButton);
    updateButton->Disable();
    logText = XRCCTRL(*panel, "ID_LOG_TEXT", wxStaticText);
    logLineWidth = logText->GetMinSize().GetWidth();
    panelWidth = panel->GetMinSize().GetWidth();
    openLogButton = XRCCTRL(*panel, "ID_OPEN_LOG_BUTTON", wxButton);
    copyDetailsButton = XRCCTRL(*panel, "ID_COPY_DETAILS_BUTTON", wxButton);
    closeButton = XRCCTRL(*panel, "ID_CLOSE_BUTTON", wxButton);
    progressBar = XRCCTRL(*panel, "ID_PROGRESS_BAR", wxGauge);

    // Names for screen readers: the logo and the bar have no text of their own, and the version
    // line's text does not say whose version it is.
    NativeWidget::SetAccessibleName(*XRCCTRL(*panel, "ID_LOGO", wxStaticBitmap),
                                    wxString::Format("%s logo", ToolNames::kVendor));
    NativeWidget::SetAccessibleName(*progressBar, "Update progress");
    percentText = XRCCTRL(*panel, "ID_PERCENT_TEXT", wxStaticText);
    stepText = XRCCTRL(*panel, "ID_STEP_TEXT", wxStaticText);
    // Themes draw the bar a few pixels high; the layout asks for more.
    NativeWidget::SetBarHeight(*progressBar, progressBar->GetMinSize().GetHeight());
    ShowPercent();
    SetImageVersionLine(osVersionText->GetLabelText());

    auto* sizer = new wxBoxSizer(wxHORIZONTAL);  // owned by the dialog once set
    sizer->Add(panel, 1, 0, 0);
    SetIcons(AppIcons());
    SetSizerAndFit(sizer);
}

void CImageTransferFrame::LoadOsImage(const wxString& imageFile)
{
    wxString error;
    if (!(imageFile.empty() ? image.LoadCarried(error) : image.LoadFile(imageFile, error))) {
        SetStatusLine(error);
        // A carried image that cannot be found is a damaged copy of the tool.
        SetHintLine(ToolApp::Hint(imageFile.empty() ? FailureCause::ImageDamaged : FailureCause::ImageUnreadable,
                                  ToolApp::Program::Window));
        imageFailed = true;
        return;
    }
    if (!imageFile.empty())
        imageFileName = ToolApp::FileNameText(wxFileName(imageFile).GetFullName());
    imageSize = image.GetSize();
    imageData = image.GetData();
    wxLogMessage("OS image: %s, %u bytes", image.GetOrigin(), imageSize);

    imageUsable = engine->LoadResourceImage(imageData, imageSize);
    if (imageUsable) {
        SetStatusLine(ConnectRequest());
        return;
    }
    SetHintLine(ToolApp::Hint(FailureCause::ImageDamaged, ToolApp::Program::Window));
    imageFailed = true;
}

void CImageTransferFrame::OnDeviceUnusable(Fenwix::USB::CResultEvent& event)
{
    event.Skip();
    // An attached instrument, a failed update or an image that cannot be sent keep their texts.
    if (!imageUsable || port->IsConnected() || engine->GetState() == CUpdateEngine::EngineState::Failed)
        return;
    unusableSlot = event.slot;
    SetStatusLine(ToolApp::UnusableInstrumentText(event.result));
    SetHintLine(ToolApp::Hint(ToolApp::UnusableCause(event.result), ToolApp::Program::Window));
}

void CImageTransferFrame::OnDeviceRemoved(Fenwix::USB::CEvent& event)
{
    event.Skip();
    const bool waiting = WaitingForAnInstrument();
    if (event.slot == unusableSlot) {
        unusableSlot = 255;
        if (waiting) {
            SetStatusLine(ConnectRequest());
            SetHintLine(wxString());
        }
    }
    // With no update running, the port takes another instrument that is connected already
    // rather than waiting for one to arrive (during an update it waits for its own instrument
    // to come back from its restart). Later: the event is still on its way along the chain
    // that holds the stream the port replaces.
    if (waiting)
        CallAfter([this] {
            if (WaitingForAnInstrument())
                port->Reconnect();
        });
}

bool CImageTransferFrame::WaitingForAnInstrument() const
{
    return !port->IsConnected() && engine->GetState() == CUpdateEngine::EngineState::Idle;
}

void CImageTransferFrame::OnUpdate(wxCommandEvent&)
{
    if (updateDone) {
        Destroy();
        return;
    }
    if (tryAgain) {
        StartAfresh();
        return;
    }
    if (!imageUsable || !ConfirmInstall())
        return;
    // A battery that runs out in the middle of the update leaves the instrument without an OS.
    if (Platform::IsOnBattery() && !AskOnBattery())
        return;
    StartUpdate();
}

bool CImageTransferFrame::AskOnBattery()
{
    CBatteryQuestion question(this);
    batteryQuestion = &question;
    const int answer = question.ShowModal();
    batteryQuestion = nullptr;
    if (quitWithoutAnswer) {
        Quit();
        return false;
    }
    // The instrument may have left, or the engine failed, while the question was shown.
    const bool offered = updateButton->IsEnabled() && !tryAgain;
    WaitForPower(answer == wxID_YES && offered);
    return answer == wxID_NO && offered;
}

void CImageTransferFrame::WaitForPower(bool wait)
{
    if (wait == powerWatch.IsRunning())
        return;
    if (wait)
        powerWatch.Start(kPowerWatchMs);
    else
        powerWatch.Stop();
    SetHintLine(wait ? ToolApp::OnBatteryHint(ToolApp::Program::Window) : wxString());
}

void CImageTransferFrame::OnPowerWatch(wxTimerEvent&)
{
    if (Platform::IsOnBattery())
        return;
    WaitForPower(false);
    StartUpdate();
}

void CImageTransferFrame::StartUpdate()
{
    WaitForPower(false);
    if (const Fenwix::USB::CUSBDeviceInfo* info = port->GetDeviceInfo())
        instrumentAtStart = wxString::Format("%s, OS %s", ToolApp::InstrumentName(*info), ToolApp::InstalledOsText(*info));
    updateButton->Disable();
    AllowSleep(false);
    if (ToolApp::CUpdateLog* log = ToolApp::CUpdateLog::Get()) {
        wxString error;
        // The window has no place for it that the update's texts would not overwrite at once.
        if (!log->StartUpdate(error))
            std::fprintf(stderr, "%s\n", static_cast<const char*>(ToolApp::CUpdateLog::CannotWriteText(error).utf8_str()));
    }
    // From here on the recording is FILE, so that an update cut short still leaves it there.
    if (ToolApp::CRecording* recording = ToolApp::CRecording::Active()) {
        wxString error;
        if (!recording->Keep(error))
            std::fprintf(stderr, "%s\n", static_cast<const char*>(error.utf8_str()));
    }
    // A refusal has shown its reason; no update runs, so nothing needs the computer awake.
    if (!engine->ProcessFile(imageData, imageSize)) {
        AllowSleep(true);
        SetHintLine(ToolApp::Hint(engine->GetFailureCause(), ToolApp::Program::Window));
        return;
    }
    waitWatch.Start(kWaitWatchMs);
    ShowStep();
}

bool CImageTransferFrame::ConfirmInstall()
{
    const Fenwix::USB::CUSBDeviceInfo* info = port->GetDeviceInfo();
    if (info == nullptr)
        return true;  // the engine refuses, and says why
    const ToolApp::OsOrder order = ToolApp::CompareOs(*info, engine->GetImageVersion(), engine->GetImageBuild());
    const wxString imageOs = CUpdateEngine::FormatVersion(engine->GetImageVersion(), engine->GetImageBuild());
    const wxString notNewer = ToolApp::NotNewerText(order, *info, imageOs);
    if (notNewer.empty())
        return true;
    const wxString text = notNewer + " " + ToolApp::InstallAnywayQuestion(order, imageOs);
    wxLogMessage("Asked: %s", text);
    CInstallQuestion question(this, text, GetTitle());
    installQuestion = &question;
    const int answer = question.ShowModal();
    installQuestion = nullptr;
    if (quitWithoutAnswer) {
        Quit();
        return false;
    }
    // The instrument may have left, or the engine failed, while the question was shown: the
    // button says what is possible now.
    const bool install = answer == wxID_YES && updateButton->IsEnabled() && !tryAgain;
    wxLogMessage(install ? "Answer: install" : "Answer: do not install");
    return install;
}

void CImageTransferFrame::OnWaitWatch(wxTimerEvent&)
{
    // A restart changes the step without a word of the engine, and the time left runs down.
    ShowStep();
    std::int32_t waited = 0;
    std::int32_t limit = 0;
    const bool waiting = engine->AwaitingReply(waited, limit) && waited >= ToolApp::kWaitingHintMs;
    if (waiting)
        SetHintLine(ToolApp::WaitingHint(limit, ToolApp::Program::Window));
    else if (waitingShown)
        SetHintLine(wxString());
    waitingShown = waiting;
}

void CImageTransferFrame::OnClose(wxCloseEvent& event)
{
    // Asked already (Ctrl-C in the tool's terminal while the question is shown): the question
    // answers, unless the close cannot wait for it.
    if (quitQuestion != nullptr) {
        if (event.CanVeto())
            event.Veto();
        else
            CloseWithoutAsking();
        return;
    }
    // No update runs yet: the battery question goes, and the window after it.
    if (batteryQuestion != nullptr) {
        if (event.CanVeto())
            event.Veto();
        CloseWithoutAsking();
        return;
    }
    // Before an update: closing answers the install question.
    if (installQuestion != nullptr) {
        CloseWithoutAsking();
        return;
    }
    if (!engine->IsBusy() || AskQuit() || !event.CanVeto()) {
        Quit();
        return;
    }
    event.Veto();
}

void CImageTransferFrame::CloseWithoutAsking()
{
    // The question is this window's child on its asker's stack: the window must not go before it.
    if (quitQuestion != nullptr || installQuestion != nullptr || batteryQuestion != nullptr) {
        quitWithoutAnswer = true;
        WithdrawQuestions();
        return;
    }
    Quit();
}

bool CImageTransferFrame::AskQuit()
{
    CQuitQuestion question(this, engine->GetInstrumentOs());
    quitQuestion = &question;
    const int answer = question.ShowModal();
    quitQuestion = nullptr;
    if (quitWithoutAnswer)
        return true;
    // An update that ended meanwhile withdrew the question: nothing is left to protect.
    return answer == wxID_YES && engine->IsBusy();
}

void CImageTransferFrame::Quit()
{
    if (engine->IsBusy()) {
        SetHintLine(ToolApp::Hint(FailureCause::Interrupted, ToolApp::Program::Window, engine->GetInstrumentOs()));
        if (auto* app = dynamic_cast<CImageTransferApp*>(wxTheApp))
            app->UpdateInterrupted();
    }
    Destroy();
}

void CImageTransferFrame::WithdrawQuestions()
{
    if (quitQuestion != nullptr)
        quitQuestion->EndModal(wxID_CANCEL);
    if (installQuestion != nullptr)
        installQuestion->EndModal(wxID_NO);
    // Neither waits for mains power nor starts.
    if (batteryQuestion != nullptr)
        batteryQuestion->EndModal(wxID_CANCEL);
}

void CImageTransferFrame::OnUpdateDone(const wxString& logPath, const wxString& logError,
                                       const wxString& recordingPath)
{
    waitWatch.Stop();
    waitingShown = false;
    ShowStep();
    WithdrawQuestions();
    const Fenwix::USB::CUSBDeviceInfo* now = port->GetDeviceInfo();
    SetHintLine(now != nullptr ? ToolApp::NowRunsText(*now) : wxString());
    AllowSleep(true);
    updateButton->SetLabel("Done");
    updateButton->Enable();
    updateDone = true;
    ShowEnding(true, logPath, logError, recordingPath);
    updateButton->SetFocus();  // Enter or Space closes the tool, and a screen reader says so
}

void CImageTransferFrame::OnUpdateFailed(const wxString& logPath, const wxString& logError,
                                         const wxString& recordingPath)
{
    waitWatch.Stop();
    waitingShown = false;
    ShowStep();
    WithdrawQuestions();
    WaitForPower(false);  // a failed engine starts nothing when mains power comes
    // A new attempt starts afresh; an image that failed its check would fail again.
    tryAgain = imageUsable;
    SetHintLine(tryAgain ? ToolApp::TryAgainHint(engine->GetFailureCause(), engine->GetInstrumentOs())
                         : ToolApp::Hint(engine->GetFailureCause(), ToolApp::Program::Window, engine->GetInstrumentOs()));
    AllowSleep(true);
    if (tryAgain) {
        updateButton->SetLabel("Try Again");
        updateButton->Enable();
    }
    ShowEnding(false, logPath, logError, recordingPath);
    (tryAgain ? updateButton : closeButton)->SetFocus();
}

void CImageTransferFrame::ShowEnding(bool success, const wxString& logPath, const wxString& logError,
                                     const wxString& recordingPath)
{
    endedLogPath = logPath;
    endedLogError = logError;
    endedRecordingPath = recordingPath;
    logText->Show(!logPath.empty());
    if (!logPath.empty()) {
        const wxString shownLog = ToolApp::FileNameText(ToolApp::HomeShortened(logPath));
        const wxString shownRecording = ToolApp::FileNameText(ToolApp::HomeShortened(recordingPath));
        // The paths break nowhere: each starts a line of its own, and the line, and the window
        // with it, is as wide as the longer path with what follows it up to the next path (up to
        // most of the screen's width), so that the toolkit wraps the text only after a path.
        const wxString afterLog = shownRecording.empty() || !logError.empty() ? ";" : ". Its recording is";
        const int pathWidth = std::max(logText->GetTextExtent(shownLog + afterLog).GetWidth(),
                                       logText->GetTextExtent(shownRecording + ".").GetWidth()) +
                              logText->GetCharWidth();
        const int widest = std::max(logLineWidth, wxGetDisplaySize().GetWidth() * 3 / 4);
        const int width = std::clamp(pathWidth, logLineWidth, widest);
        logText->GetParent()->SetMinSize(wxSize(panelWidth + width - logLineWidth, -1));
        ShowWrapped(*logText, EndedLogText(true) + ".", width);
    }
    openLogButton->Show(!logPath.empty());
    copyDetailsButton->Show();
    closeButton->Show(!success);
    GetSizer()->Fit(this);
    Layout();
}

wxString CImageTransferFrame::EndedLogText(bool pathsOnTheirOwnLines) const
{
    return ToolApp::LogPathText(ToolApp::HomeShortened(endedLogPath), endedLogError,
                                ToolApp::HomeShortened(endedRecordingPath), pathsOnTheirOwnLines);
}

void CImageTransferFrame::OnOpenLogFolder(wxCommandEvent&)
{
    const wxString folder = wxFileName(endedLogPath).GetPath();
    wxLogMessage("Open Log Folder: %s", ToolApp::FileNameText(folder));
    if (wxLaunchDefaultApplication(folder))
        return;
    const wxString text = wxString::Format("ERROR: No file manager could be opened on %s. %s.",
                                           ToolApp::FileNameText(ToolApp::HomeShortened(folder)),
                                           EndedLogText(false));
    wxLogMessage("%s", text);
    ShowWrapped(*logText, text, logText->GetMinSize().GetWidth());
}

void CImageTransferFrame::OnCopyDetails(wxCommandEvent&)
{
    wxClipboardLocker clipboard;
    if (!clipboard) {
        wxLogMessage("Copy Details: the clipboard cannot be opened");
        return;
    }
    wxTheClipboard->SetData(new wxTextDataObject(Details()));  // the clipboard owns the data
    copyDetailsButton->SetLabel("Details Copied");
    GetSizer()->Fit(this);
    Layout();
}

void CImageTransferFrame::OnCloseButton(wxCommandEvent&)
{
    Close();
}

wxString CImageTransferFrame::Details() const
{
    wxString text = wxString::Format("%s: %s\n", GetTitle(), updateDone ? "the update succeeded" : "the update failed");
    text += statusText->GetLabelText() + "\n";
    if (!hintText->GetLabelText().empty())
        text += "Hint: " + hintText->GetLabelText() + "\n";
    text += "Tool: " + ToolApp::CCommandLine(ToolApp::Program::Window).GetVersionLine() + "\n";
    text += "OS of the tool: " + osVersionText->GetLabelText() + "\n";
    if (!instrumentAtStart.empty())
        text += "Instrument when the update started: " + instrumentAtStart + "\n";
    if (const Fenwix::USB::CUSBDeviceInfo* now = port->GetDeviceInfo())
        text += wxString::Format("Instrument now: %s, OS %s\n", ToolApp::InstrumentName(*now),
                                 ToolApp::InstalledOsText(*now));
    if (!endedLogPath.empty())
        text += "Log: " + ToolApp::FileNameText(endedLogPath) +
                (endedLogError.empty() ? wxString() : " (incomplete: " + endedLogError + ")") + "\n";
    if (!endedRecordingPath.empty())
        text += "Recording: " + ToolApp::FileNameText(endedRecordingPath) + "\n";
    return text;
}

void CImageTransferFrame::SetPercent(std::int32_t percent)
{
    // The gauge refuses values outside its range.
    const int value = std::clamp<std::int32_t>(percent, 0, progressBar->GetRange());
    // The transfer reports once per chunk, thousands of times for a value that changes about
    // a hundred times; only a change is worth redrawing the gauge for.
    if (value != progressBar->GetValue()) {
        progressBar->SetValue(value);
        ShowPercent();
    }
    ShowStep();
}

void CImageTransferFrame::ShowMessage(const wxString& text)
{
    ShowStatus(text);
}

void CImageTransferFrame::ShowStatus(const wxString& text)
{
    // An image that failed its checks keeps its reason on the line: it is why nothing can be
    // pressed, whatever the instrument says.
    if (imageFailed) {
        ToolApp::CUpdateLog::LogShown(text);
        return;
    }
    SetStatusLine(text);
    ShowStep();
}

void CImageTransferFrame::SetStatusLine(const wxString& text)
{
    ToolApp::CUpdateLog::LogShown(text);
    ShowWrapped(*statusText, text);
}

void CImageTransferFrame::SetHintLine(const wxString& text)
{
    if (text == hintText->GetLabelText())
        return;
    if (!text.empty())
        wxLogMessage("Hint: %s", text);
    hintText->Show(!text.empty());
    NativeWidget::SetAccessibleName(*hintText, text.empty() ? text : "Hint: " + text);
    ShowWrapped(*hintText, text);
}

void CImageTransferFrame::ShowWrapped(wxStaticText& line, const wxString& text)
{
    ShowWrapped(line, text, line.GetMinSize().GetWidth());
}

void CImageTransferFrame::ShowWrapped(wxStaticText& line, const wxString& text, int width)
{
    line.SetLabelText(text);  // texts may hold the instrument's name: no mnemonics
    // The line is as wide as the layout makes it; a longer text (most are, in the desktop's
    // usual fonts) wraps onto further lines and the window grows to show all of it.
    NativeWidget::WrapToWidth(line, width);
    GetSizer()->Fit(this);
    // The label took its one-line width with its new text; lay the panel out again even when
    // the window keeps its size.
    line.GetParent()->Layout();
}

void CImageTransferFrame::ShowPercent()
{
    const wxString figure = wxString::Format("%d%%", progressBar->GetValue());
    percentText->SetLabelText(figure);
    NativeWidget::SetAccessibleName(*percentText, "Update progress: " + figure);
}

void CImageTransferFrame::ShowStep()
{
    const ToolApp::UpdateStep step = engine ? ToolApp::CurrentStep(*engine) : ToolApp::UpdateStep::None;
    const auto now = ToolApp::CTimeLeft::Clock::now();
    if (step != shownStep) {
        if (step == ToolApp::UpdateStep::Sending)
            timeLeft.Start(now);
        else
            timeLeft.Stop();
    }
    wxString text = ToolApp::StepText(step);
    const std::int64_t seconds = timeLeft.SecondsLeft(progressBar->GetValue(), now);
    if (seconds >= 0)
        text += ", " + ToolApp::TimeLeftText(seconds);
    shownStep = step;
    if (text == stepText->GetLabelText())
        return;
    stepText->SetLabelText(text);
    if (stepText->IsShown() != !text.empty()) {
        stepText->Show(!text.empty());
        GetSizer()->Fit(this);
    }
    stepText->GetParent()->Layout();
}

void CImageTransferFrame::ShowImageVersion(const wxString& text)
{
    // An image from a file says so, since it is not the one the tool carries.
    const wxString line = imageFileName.empty() ? text : wxString::Format("%s (%s)", text, imageFileName);
    wxLogMessage("OS image version: %s", line);
    SetImageVersionLine(line);
}

void CImageTransferFrame::SetImageVersionLine(const wxString& text)
{
    osVersionText->SetLabelText(text);
    NativeWidget::SetAccessibleName(*osVersionText, wxString::Format("OS version carried by this tool: %s", text));
}

void CImageTransferFrame::EnableUpdate(bool enable)
{
    // A failed engine's button is Try Again's until it is pressed.
    if (tryAgain)
        return;
    // An instrument that leaves takes the question about it along.
    if (!enable && installQuestion != nullptr)
        installQuestion->EndModal(wxID_NO);
    if (updateDone && !enable) {
        updateDone = false;
        updateButton->SetLabel("Send");
    }
    const bool offered = enable && imageUsable;
    // An update waited for mains power for an instrument that is gone, or already runs.
    if (!offered)
        WaitForPower(false);
    // The button lost the focus when it was disabled; the user's next step is to press it.
    const bool focus = offered && !updateButton->IsEnabled();
    // What an earlier refusal advised is done once an update is offered again; an instrument
    // without a working OS is told that the update installs one.
    if (offered && !powerWatch.IsRunning())
        SetHintLine(engine && engine->InstrumentReportsNoOs() ? ToolApp::NoOsHint() : wxString());
    updateButton->Enable(offered);
    if (focus)
        updateButton->SetFocus();
}
