// The update window in process, on a scripted port whose instrument answers like a healthy one.
// Runs under Xvfb (with-own-home.sh --xvfb) and a private system bus with logind's mock
// (with-private-logind.sh); the framework is initialised once, in main().
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <sys/stat.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/iconbndl.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>
#include <wx/utils.h>
#include <wx/weakref.h>
#include <wx/xrc/xmlres.h>

#include "FaultCases.h"
#include "Frames.h"
#include "app/FileNameText.h"
#include "app/Hints.h"
#include "app/InstalledOs.h"
#include "app/UnusableInstrument.h"
#include "app/UpdateLog.h"
#include "GuiTest.h"
#include "LogindMock.h"
#include "ScriptedPort.h"
#include "UPowerMock.h"
#include "gui/ImageTransferApp.h"
#include "gui/ImageTransferFrame.h"
#include "host/TimeoutHandler.h"
#include "osimage/OsImageBuilder.h"
#include "platform/ExecutionState.h"
#include "platform/Resources.h"
#include "sim/SimulatedInstrument.h"

using GuiTest::App;
using GuiTest::CQuestionHook;
using GuiTest::RunUntil;
using TestSupport::CScriptedPort;
namespace Frames = TestSupport::Frames;

namespace {



// An instrument behind the scripted port that answers every request of the update like the
// real one: it runs its OS `osVersion` until rebooted, boots into its update program on
// request, accepts the image and comes back with the version of the image it received.
class CMiniInstrument
{
public:
    explicit CMiniInstrument(CScriptedPort& port) : m_port(port)
    {
        m_port.SetResponder([this](const std::uint8_t* data, std::size_t size) { Answer(data, size); });
    }

    void Attach() { m_port.PostEvent(TestSupport::Connect(Record())); }
    void Detach() { m_port.PostEvent(TestSupport::Disconnect()); }

    std::uint16_t osVersion = 100;
    std::uint16_t osBuild = 1;
    bool hasOs = true;               // false: no OS version to tell until an update installs one
    bool updateMode = false;         // runs its update program (as after an update cut short)
    bool answerVersionQuery = true;  // false: the update waits for CRpyVersion (the engine is busy)
    bool answerErase = true;         // false: the update waits for CAckErase once it erases
    bool returnFromRestart = true;   // false: it leaves for its restart into the new OS and stays away
    std::uint32_t eraseStatus = 0;   // not 0: every erase is refused with this status
    int versionQueries = 0;
    std::function<void()> onDataChunk;  // called at each data request, before the answer
    std::function<void()> onErase;      // called at each erase request, before the answer

private:
    TestSupport::PortEvent Reply(TestSupport::Frame frame) { return TestSupport::Reply(std::move(frame)); }

    Fenwix::USB::CUSBDeviceInfo Record() const
    {
        Fenwix::USB::CUSBDeviceInfo record = TestSupport::Instrument(osVersion, osBuild, 4096);
        record.SetFirmwareMode(updateMode ? 4 : 0);
        return record;
    }

    void Answer(const std::uint8_t* data, std::size_t size)
    {
        const std::string request = TestSupport::Describe(data, size);
        auto is = [&](const char* prefix) { return request.rfind(prefix, 0) == 0; };
        if (is("Ctrl.QryVersionSpec imageType=0")) {
            m_port.PostEvent(Reply(hasOs ? Frames::RpyVersionSpec(0, osVersion, osBuild)
                                         : Frames::RpyVersionSpec(Quorl::Protocol::Ctrl::CRpyVersionSpec::kNotAvailable, 0, 0)));
        } else if (is("Ctrl.QryVersionSpec")) {
            m_port.PostEvent(Reply(Frames::RpyVersionSpec(0, 150, 7)));
        } else if (is("Ctrl.QryVersion")) {
            ++versionQueries;
            if (answerVersionQuery)
                m_port.PostEvent(Reply(Frames::RpyVersion(updateMode ? 4 : 0)));
        } else if (is("Ctrl.ReqReboot")) {
            updateMode = is("Ctrl.ReqReboot mode=4");
            if (!updateMode) {
                hasOs = true;
                osVersion = m_receivedVersion;
                osBuild = m_receivedBuild;
            }
            m_port.PostEvent(TestSupport::Disconnect());
            if (updateMode || returnFromRestart)
                m_port.PostEvent(TestSupport::Connect(Record()));
        } else if (is("Ctrl.QryProtocol")) {
            m_port.PostEvent(Reply(Frames::RpyProtocol({{2, 1}})));
        } else if (is("IT.QryInfo")) {
            m_port.PostEvent(Reply(Frames::ITRpyInfo(0x00100000, 64 * 1024)));
        } else if (is("IT.ReqErase")) {
            if (onErase)
                onErase();
            if (answerErase)
                m_port.PostEvent(Reply(Frames::AckErase(eraseStatus)));
        } else if (is("IT.ReqXfrBegin")) {
            m_port.PostEvent(Reply(Frames::AckXfrBegin(0)));
        } else if (is("IT.ReqXfrData")) {
            if (onDataChunk)
                onDataChunk();
            m_port.PostEvent(Reply(Frames::AckXfrData(0)));
        } else if (is("IT.ReqXfrEnd")) {
            // The image the window carries: version 205, build 1234 (see WindowTest::Image).
            m_receivedVersion = 205;
            m_receivedBuild = 1234;
            m_port.PostEvent(Reply(Frames::AckXfrEnd(0)));
        } else {
            ADD_FAILURE() << "the instrument does not know " << request;
        }
    }

    CScriptedPort& m_port;
    std::uint16_t m_receivedVersion = 0;
    std::uint16_t m_receivedBuild = 0;
};


class WindowTest : public ::testing::Test
{
public:  // the table rows below reach the window through the fixture
    static std::vector<std::uint8_t> Image()
    {
        return OsImage::COsImageBuilder::Build(205, 1234, 64 * 1024, 1);
    }

    // The window, with `image` linked into the tool as "BIN" 101 (none when null), installing
    // the image in imageFile instead when that is given.
    void Open(const std::vector<std::uint8_t>* image, const wxString& imageFile = wxString())
    {
        if (image != nullptr)
            m_bin = std::make_unique<Platform::CResourceRegistration>("BIN", "#101", image->data(), image->size());
        m_frame = new CImageTransferFrame("Vell Karsto HX OS Update", wxDefaultPosition, wxDefaultSize,
                                          [this](wxEvtHandler&, const Fenwix::USB::USBDeviceFilter& filter) {
                                              m_filter = std::make_unique<Fenwix::USB::USBDeviceFilter>(filter);
                                              auto port = std::make_unique<CScriptedPort>();
                                              m_port = port.get();
                                              ++m_links;
                                              CImageTransferFrame::Link link;
                                              link.port = std::move(port);
                                              return link;
                                          },
                                          imageFile);
        App().Attach(m_frame);
        m_instrument = std::make_unique<CMiniInstrument>(*m_port);
        m_frame->Show();
        RunUntil([this] { return m_frame->IsShownOnScreen(); });
    }

    // The window on the USB link, as the tool makes it, with `image` as "BIN" 101.
    void OpenOnUsb(const std::vector<std::uint8_t>& image)
    {
        m_bin = std::make_unique<Platform::CResourceRegistration>("BIN", "#101", image.data(), image.size());
        m_frame = new CImageTransferFrame("Vell Karsto HX OS Update", wxDefaultPosition, wxDefaultSize);
        App().Attach(m_frame);
        m_frame->Show();
        RunUntil([this] { return m_frame->IsShownOnScreen(); });
    }

    void TearDown() override
    {
        if (!Closed())
            m_frame->Destroy();
        RunUntil([this] { return m_frame.get() == nullptr; });  // idle time deletes the window
        App().Attach(nullptr);
        m_instrument.reset();
        m_bin.reset();
        Platform::SetExecutionState(Platform::EXECUTION_CONTINUOUS, nullptr, nullptr);
    }

    // Destroys the window now, so that the USB link is gone before a simulated instrument that
    // the test made goes.
    void CloseNow()
    {
        m_frame->Destroy();
        RunUntil([this] { return m_frame.get() == nullptr; });
    }

    // The window was destroyed, or is about to be (the framework deletes it in idle time).
    bool Closed() const { return m_frame.get() == nullptr || wxPendingDelete.Member(m_frame.get()); }

    template <class Control>
    Control* Find(const char* name) const
    {
        auto* control = dynamic_cast<Control*>(wxWindow::FindWindowById(XRCID(name), m_frame));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    std::string Text(const char* name) const { return Find<wxStaticText>(name)->GetLabelText().ToStdString(); }
    std::string Status() const { return Text("ID_STATIC_TEXT"); }
    // The line under the status line: what to do next.
    std::string Hint() const { return Text("ID_HINT_TEXT"); }
    std::string ImageVersion() const { return Text("ID_OS_STATIC_TEXT"); }
    // The line under the bar: the step of the update; empty while it is hidden.
    std::string Step() const
    {
        return Find<wxStaticText>("ID_STEP_TEXT")->IsShown() ? Text("ID_STEP_TEXT") : std::string();
    }
    wxButton* Button() const { return Find<wxButton>("ID_UPDATE_BUTTON"); }
    // The line under the hint: where the ended update's log is.
    std::string LogLine() const { return Text("ID_LOG_TEXT"); }
    // The buttons offered once an update has ended, by their labels, as shown.
    std::vector<std::string> EndingButtons() const
    {
        std::vector<std::string> shown;
        for (const char* name : {"ID_OPEN_LOG_BUTTON", "ID_COPY_DETAILS_BUTTON", "ID_CLOSE_BUTTON"})
            if (Find<wxButton>(name)->IsShown())
                shown.push_back(Find<wxButton>(name)->GetLabel().ToStdString());
        return shown;
    }
    int Progress() const { return Find<wxGauge>("ID_PROGRESS_BAR")->GetValue(); }

    // The engine has asked the attached instrument for both its versions and has handled the
    // answers: it has offered the update, if it was going to.
    bool VersionsRead() const
    {
        const std::vector<std::string> sent = m_port->SentDescriptions();
        const auto asked = std::count_if(sent.begin(), sent.end(), [](const std::string& request) {
            return request.rfind("Ctrl.QryVersionSpec", 0) == 0;
        });
        return asked >= 2 && m_port->ScriptDone();
    }

    void AttachAndWaitForVersion()
    {
        m_instrument->Attach();
        ASSERT_TRUE(RunUntil([this] { return Status().rfind("Your current OS is", 0) == 0; }))
            << "status: " << Status();
    }

    // Starts an update that the instrument holds at the engine's first question (it leaves the
    // version query unanswered), so that the running update can be looked at.
    void PressAndHoldAtTheVersionQuery()
    {
        m_instrument->answerVersionQuery = false;
        Press();
        ASSERT_TRUE(RunUntil([this] { return m_instrument->versionQueries == 1; }));
    }

    // An update that the instrument ends by refusing its first erase: the window offers Try Again.
    void UpdateRefusedAtTheErase()
    {
        m_instrument->eraseStatus = 1;
        Press();
        ASSERT_TRUE(RunUntil([this] { return Button()->GetLabel() == "Try Again"; })) << "status: " << Status();
    }

    // Presses the button as a user would: the mouse moves onto it and clicks.
    void Press()
    {
        PointAt(*Button());
        wxUIActionSimulator().MouseClick();
    }

    // Moves the pointer onto the middle of `window` and waits until it is there: a click goes
    // where the pointer is, and so do keys without a window manager.
    static void PointAt(wxWindow& window)
    {
        ASSERT_TRUE(RunUntil([&] {
            // Moved again each time: the window may still be growing into a new layout.
            wxUIActionSimulator().MouseMove(window.GetScreenRect().GetPosition() + window.GetSize() / 2);
            wxPoint at;
            for (wxWindow* under = wxFindWindowAtPointer(at); under != nullptr; under = under->GetParent())
                if (under == &window)
                    return true;
            return false;
        })) << "the pointer is not over " << window.GetName();
    }

    std::unique_ptr<Platform::CResourceRegistration> m_bin;
    wxWeakRef<CImageTransferFrame> m_frame;  // the framework's: destroyed through Destroy()
    CScriptedPort* m_port = nullptr;         // the window's
    int m_links = 0;                         // links the window made
    std::unique_ptr<Fenwix::USB::USBDeviceFilter> m_filter;
    std::unique_ptr<CMiniInstrument> m_instrument;
};

TEST_F(WindowTest, Layout_HoldsTheLogoTheTwoLinesTheButtonAndTheBar)
{
    const auto image = Image();
    Open(&image);

    EXPECT_EQ(m_frame->GetTitle(), "Vell Karsto HX OS Update");
    EXPECT_EQ(m_frame->GetName(), "dialog");
    wxWindow* panel = wxWindow::FindWindowByName("ID_PANEL", m_frame);
    ASSERT_NE(panel, nullptr);
    EXPECT_STREQ(panel->GetClassInfo()->GetClassName(), L"myXRCPanel");
    EXPECT_EQ(panel->GetBackgroundColour(), wxColour("#b31515"));
    EXPECT_GE(panel->GetSize().GetWidth(), 400);

    wxStaticBitmap* logo = Find<wxStaticBitmap>("ID_LOGO");
    ASSERT_TRUE(logo->GetBitmap().IsOk());
    EXPECT_EQ(logo->GetBitmap().GetSize(), wxSize(284, 44));

    EXPECT_EQ(Button()->GetLabel(), "Update");
    EXPECT_EQ(Find<wxGauge>("ID_PROGRESS_BAR")->GetRange(), 100);
    EXPECT_EQ(Find<wxGauge>("ID_PROGRESS_BAR")->GetSize(), wxSize(340, 12));

    const wxIconBundle& icons = m_frame->GetIcons();
    ASSERT_EQ(icons.GetIconCount(), 6u);
    for (int side : {16, 24, 32, 48, 64, 128}) {
        const wxIcon icon = icons.GetIcon(wxSize(side, side), wxIconBundle::FALLBACK_NONE);
        EXPECT_TRUE(icon.IsOk() && icon.GetWidth() == side) << side;
    }

    // The window is made for a port of the instrument's main interface.
    ASSERT_NE(m_filter, nullptr);
    EXPECT_EQ(m_filter->productIds, std::vector<std::int32_t>{11});
    EXPECT_EQ(m_filter->portKind, 0);
}

// --image: the file's image replaces the carried one, and the window says which file it is; a
// file that cannot be read is never offered for an update.
TEST_F(WindowTest, ImageFile_ShowsItsVersion_AndAnUnreadableOneIsNeverOffered)
{
    const std::vector<std::uint8_t> carried = Image();
    const std::vector<std::uint8_t> other = OsImage::COsImageBuilder::Build(207, 9, 64 * 1024, 1);
    const wxString file = wxFileName::CreateTempFileName("hx-image");
    {
        wxFile out(file, wxFile::write);
        ASSERT_TRUE(out.Write(other.data(), other.size()));
    }

    Open(&carried, file);
    EXPECT_EQ(ImageVersion(), "v2.07, build 9 (" + wxFileName(file).GetFullName().ToStdString() + ")");
    AttachAndWaitForVersion();
    EXPECT_TRUE(Button()->IsEnabled());
    TearDown();

    wxRemoveFile(file);
    Open(&carried, file);
    const std::string unreadable = "ERROR: Cannot read the OS image file " + file.ToStdString() + ": No such file or directory.";
    EXPECT_EQ(Status(), unreadable);
    EXPECT_EQ(Hint(), ToolApp::Hint(FailureCause::ImageUnreadable, ToolApp::Program::Window));
    EXPECT_EQ(ImageVersion(), "Unknown OS and build");
    m_instrument->Attach();
    ASSERT_TRUE(RunUntil([this] { return VersionsRead(); }));
    EXPECT_FALSE(Button()->IsEnabled());
    EXPECT_EQ(Status(), unreadable) << "the reason stays in view";
}

// What the window shows at start-up and once an instrument is attached, by carried image.
TEST_F(WindowTest, StartUp_ShowsWhatTheCarriedImageAllows)
{
    const std::vector<std::uint8_t> valid = Image();
    std::vector<std::uint8_t> broken = valid;
    broken[broken.size() / 2] ^= 0x5A;  // inside entry 0's code: a checksum no longer matches
    const std::vector<std::uint8_t> garbage(4096, 0xA5);

    struct Row
    {
        const char* what;
        const std::vector<std::uint8_t>* image;
        bool withoutBytes;
        std::string version;
        std::string status;
        bool updatable;
    } rows[] = {
        {"valid", &valid, false, "v2.05, build 1234", "Please connect your Vell Karsto HX to the USB port.", true},
        {"bad container", &garbage, false, "Unknown OS and build", "ERROR: Resource CAB-file does note validate.", false},
        {"bad checksum", &broken, false, "Unknown OS and build",
         "ERROR: OS BinFile seems broken. Checksum does not match.", false},
        {"no resource", nullptr, false, "Unknown OS and build", "ERROR: FindResource: Unable to find resource.", false},
        {"resource without bytes", nullptr, true, "Unknown OS and build",
         "ERROR: LoadResource: Unable to load bin file resource.", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::unique_ptr<Platform::CResourceRegistration> empty;
        if (row.withoutBytes)
            empty = std::make_unique<Platform::CResourceRegistration>("BIN", "#101", nullptr, 0);
        Open(row.image);
        EXPECT_EQ(ImageVersion(), row.version);
        EXPECT_EQ(Status(), row.status);
        const std::string hint =
            row.updatable ? "" : ToolApp::Hint(FailureCause::ImageDamaged, ToolApp::Program::Window).ToStdString();
        EXPECT_EQ(Hint(), hint);
        EXPECT_EQ(Button()->GetLabel(), "Update");
        EXPECT_FALSE(Button()->IsEnabled());

        // The engine offers the update once the instrument's version is read; without a
        // usable image the button stays disabled, the reason stays in view and a click starts
        // nothing.
        if (row.updatable) {
            AttachAndWaitForVersion();
            EXPECT_TRUE(Button()->IsEnabled());
        } else {
            m_instrument->Attach();
            ASSERT_TRUE(RunUntil([this] { return VersionsRead(); }));
            EXPECT_EQ(Status(), row.status);
            EXPECT_EQ(Hint(), hint);
            EXPECT_FALSE(Button()->IsEnabled());
            wxCommandEvent click(wxEVT_BUTTON, XRCID("ID_UPDATE_BUTTON"));
            m_frame->OnUpdate(click);
            // An update would have asked at once; anything the click posted is handled.
            ASSERT_TRUE(RunUntil([this] { return m_port->ScriptDone(); }));
            EXPECT_EQ(m_instrument->versionQueries, 0);
            EXPECT_FALSE(Platform::IsSleepInhibited());
        }
        TearDown();
    }
}

TEST_F(WindowTest, DetachingWhileIdle_DisablesTheButton)
{
    const auto image = Image();
    Open(&image);
    AttachAndWaitForVersion();
    EXPECT_TRUE(Button()->IsEnabled());

    m_instrument->Detach();
    ASSERT_TRUE(RunUntil([this] { return !Button()->IsEnabled(); }));
    // The engine names the instrument when the port still has its record, else asks for one.
    EXPECT_TRUE(Status() == "Vell Karsto HX (test) disconnected." ||
                Status() == "Please connect your Vell Karsto HX to the USB port.")
        << Status();
    EXPECT_EQ(ImageVersion(), "v2.05, build 1234");
}

TEST_F(WindowTest, Update_RunsToDone_KeepingTheSystemAwakeMeanwhile)
{
    const auto image = Image();
    Open(&image);
    AttachAndWaitForVersion();
    ASSERT_TRUE(LogindMock::Inhibitors().empty());
    EXPECT_EQ(wxWindow::FindFocus(), Button()) << "the button takes the focus when it is offered";

    // Held at the engine's first question, so that the running update can be looked at.
    ASSERT_NO_FATAL_FAILURE(PressAndHoldAtTheVersionQuery());
    EXPECT_FALSE(Button()->IsEnabled());
    EXPECT_EQ(LogindMock::Inhibitors(),
              (std::vector<LogindMock::Inhibitor>{
                  {"sleep", "Vell Karsto HX OS Update", "The instrument's new OS is being installed", "block"}}));

    // The bar as the instrument sees it at each data request.
    std::vector<int> progress;
    m_instrument->onDataChunk = [&] { progress.push_back(Progress()); };
    m_instrument->answerVersionQuery = true;
    m_port->PostEvent(TestSupport::Reply(Frames::RpyVersion(0)));
    ASSERT_TRUE(RunUntil([this] { return Button()->GetLabel() == "Done"; }, 15000)) << "status: " << Status();

    EXPECT_EQ(Status(), "Update completed successfully.");
    EXPECT_TRUE(Button()->IsEnabled());
    EXPECT_EQ(wxWindow::FindFocus(), Button()) << "Done has the focus";
    EXPECT_EQ(Progress(), 100);
    ASSERT_GT(progress.size(), 10u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_LT(progress.front(), 20);
    EXPECT_GT(progress.back(), 80);
    EXPECT_EQ(m_instrument->osVersion, 205);
    EXPECT_FALSE(Platform::IsSleepInhibited());
    EXPECT_TRUE(LogindMock::InhibitorsOnceSettled(0).empty());
    EXPECT_EQ(Hint(), ToolApp::NowRunsText(*m_port->GetDeviceInfo()));
    EXPECT_NE(Hint().find(" now runs OS v2.05, build 1234."), std::string::npos) << Hint();
    // No log in this process: nothing to open, but the details can be copied; Done closes.
    EXPECT_EQ(EndingButtons(), std::vector<std::string>{"Copy Details"});

    // Detached after the update, the button reads "Send"; attached again, it offers another
    // update with the same image.
    m_instrument->Detach();
    ASSERT_TRUE(RunUntil([this] { return Button()->GetLabel() == "Send"; }));
    EXPECT_FALSE(Button()->IsEnabled());
    AttachAndWaitForVersion();
    EXPECT_EQ(Status(), "Your current OS is v2.05, build 1234.");
    EXPECT_TRUE(Button()->IsEnabled());
    EXPECT_EQ(Button()->GetLabel(), "Send");

    // The same OS again: installed once the user says so.
    const int before = m_instrument->versionQueries;
    CQuestionHook hook(wxID_YES);
    Press();
    ASSERT_TRUE(RunUntil([&] { return m_instrument->versionQueries > before; }));
    EXPECT_EQ(hook.asked, 1);
    EXPECT_FALSE(Closed());
}

// The bar starts again at each step and stands still while the instrument restarts: the line
// under it says which step it belongs to, from the press of the button until the end.
TEST_F(WindowTest, Steps_TheLineUnderTheBarNamesEachStep_UntilTheUpdateEnds)
{
    const auto image = OsImage::COsImageBuilder::Build(205, 1234, 3 * 64 * 1024 - 100, 1);
    Open(&image);
    AttachAndWaitForVersion();
    EXPECT_EQ(Step(), "") << "no update runs";

    ASSERT_NO_FATAL_FAILURE(PressAndHoldAtTheVersionQuery());
    EXPECT_EQ(Step(), "Step 1 of 4: preparing the instrument");

    // What the line says when the instrument is asked to erase and sent the data, and the bar
    // with it: each step fills the bar again, and the restart leaves it full.
    std::vector<std::string> erasing;
    std::vector<int> sendingBar;
    m_instrument->onErase = [&] { erasing.push_back(Step()); };
    m_instrument->onDataChunk = [&] {
        EXPECT_EQ(Step(), "Step 3 of 4: sending");
        sendingBar.push_back(Progress());
    };
    m_instrument->returnFromRestart = false;
    m_instrument->answerVersionQuery = true;
    m_port->PostEvent(TestSupport::Reply(Frames::RpyVersion(0)));
    ASSERT_TRUE(RunUntil([&] { return Status() == "Waiting for reboot to complete..."; }, 15000))
        << "status: " << Status();

    // The first erase request goes out in the same call that starts the step; the line has
    // followed by the next request.
    ASSERT_GE(erasing.size(), 2u) << "an image of several blocks";
    EXPECT_EQ(erasing.back(), "Step 2 of 4: erasing");
    ASSERT_FALSE(sendingBar.empty());
    EXPECT_LT(sendingBar.front(), 20) << "the engine's values are kept: the bar starts again for sending";
    EXPECT_EQ(Progress(), 100);
    EXPECT_EQ(Step(), "Step 4 of 4: restarting the instrument");

    m_instrument->Attach();
    ASSERT_TRUE(RunUntil([this] { return Button()->GetLabel() == "Done"; })) << "status: " << Status();
    EXPECT_EQ(Step(), "");
}

// On battery, Update asks first: waiting for mains power starts the update once the power supply
// is connected (unless the instrument has left meanwhile); Update Now starts it at once; Cancel
// starts nothing.
TEST_F(WindowTest, OnBattery_UpdateAsksFirst_AndCanWaitForMainsPower)
{
    const auto image = Image();
    CUPowerMock upower(true);
    const auto started = [this] { return m_instrument->versionQueries > 0; };

    Open(&image);
    AttachAndWaitForVersion();
    {
        CQuestionHook wait(wxID_YES);
        Press();
        ASSERT_TRUE(RunUntil([&] { return wait.asked == 1; }));
        EXPECT_EQ(wait.message, ToolApp::OnBatteryText());
        EXPECT_FALSE(wait.style & (wxNO_DEFAULT | wxCANCEL_DEFAULT)) << "waiting is the default";
    }
    EXPECT_EQ(Hint(), ToolApp::OnBatteryHint(ToolApp::Program::Window));
    EXPECT_TRUE(Button()->IsEnabled()) << "a press asks again";
    EXPECT_FALSE(RunUntil(started, 1500)) << "nothing starts on battery";
    upower.SetOnBattery(false);
    ASSERT_TRUE(RunUntil(started, 5000)) << "the update starts on mains power";
    EXPECT_NE(Hint(), ToolApp::OnBatteryHint(ToolApp::Program::Window)) << "the wait has ended";
    EXPECT_TRUE(RunUntil([this] { return Button()->GetLabel() == "Done"; }, 15000)) << "status: " << Status();
    TearDown();

    upower.SetOnBattery(true);
    Open(&image);
    AttachAndWaitForVersion();
    {
        CQuestionHook wait(wxID_YES);
        Press();
        ASSERT_TRUE(RunUntil([&] { return wait.asked == 1; }));
    }
    m_instrument->Detach();
    ASSERT_TRUE(RunUntil([this] { return !Button()->IsEnabled(); }));
    EXPECT_EQ(Hint(), "") << "no update to wait for";
    upower.SetOnBattery(false);
    EXPECT_FALSE(RunUntil(started, 2500)) << "the instrument that left is not updated";
    TearDown();

    const struct {
        int answer;
        bool starts;
    } others[] = {{wxID_NO, true}, {wxID_CANCEL, false}};
    upower.SetOnBattery(true);
    for (const auto& other : others) {
        SCOPED_TRACE(other.answer);
        Open(&image);
        AttachAndWaitForVersion();
        CQuestionHook hook(other.answer);
        Press();
        ASSERT_TRUE(RunUntil([&] { return hook.asked == 1; }));
        EXPECT_EQ(RunUntil(started, 1500), other.starts);
        EXPECT_NE(Hint(), ToolApp::OnBatteryHint(ToolApp::Program::Window)) << "nothing waits";
        TearDown();
    }
}

// However the engine ends Failed, the window offers Try Again and Close, lets the computer sleep
// again, and Close closes it without a question.
TEST_F(WindowTest, Failure_OffersTryAgainAndClose_AndLetsTheComputerSleep)
{
    const auto image = Image();
    const auto holdAtVersion = [](WindowTest& t) {
        ASSERT_NO_FATAL_FAILURE(t.PressAndHoldAtTheVersionQuery());
        ASSERT_TRUE(Platform::IsSleepInhibited());
    };
    struct Row
    {
        const char* what;
        std::function<void(WindowTest&)> act;
        std::string status;
        FailureCause cause;
    } rows[] = {
        {"framing error while idle",
         [](WindowTest& t) { t.m_port->PostEvent(TestSupport::PortFailure(2)); },
         "CtrlProtocol::OnError 2 (Message CRC error)", FailureCause::DamagedMessage},
        {"port error during the update",
         [&](WindowTest& t) {
             holdAtVersion(t);
             t.m_port->PostEvent(TestSupport::PortFailure(20, 5));
         },
         "CtrlProtocol::OnError 20 (Scripted port error 20 (5))", FailureCause::LinkFailed},
        {"erase refused",
         [](WindowTest& t) {
             t.m_instrument->eraseStatus = 1;
             t.Press();
         },
         "ERROR: The instrument refused to erase block 0 (status 1).",
         FailureCause::Refused},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Open(&image);
        AttachAndWaitForVersion();
        ASSERT_TRUE(Button()->IsEnabled());
        row.act(*this);
        EXPECT_TRUE(RunUntil([&] { return Status() == row.status; })) << Status();
        EXPECT_EQ(Hint(), ToolApp::TryAgainHint(row.cause));
        EXPECT_NE(Hint().find("press Try Again"), std::string::npos) << Hint();
        EXPECT_EQ(Button()->GetLabel(), "Try Again");
        EXPECT_TRUE(Button()->IsEnabled());
        EXPECT_EQ(wxWindow::FindFocus(), Button());
        // No update log in this process: no log line and nothing to open.
        EXPECT_FALSE(Find<wxStaticText>("ID_LOG_TEXT")->IsShown());
        // The plain words lead: the hint is drawn larger and heavier than the tool's text.
        const wxFont hintFont = Find<wxStaticText>("ID_HINT_TEXT")->GetFont();
        const wxFont statusFont = Find<wxStaticText>("ID_STATIC_TEXT")->GetFont();
        EXPECT_GT(hintFont.GetFractionalPointSize(), statusFont.GetFractionalPointSize());
        EXPECT_GT(hintFont.GetNumericWeight(), statusFont.GetNumericWeight());
        EXPECT_EQ(Step(), "") << "no step after the end";
        EXPECT_EQ(EndingButtons(), (std::vector<std::string>{"Copy Details", "Close"}));
        EXPECT_FALSE(Platform::IsSleepInhibited());
        EXPECT_TRUE(LogindMock::InhibitorsOnceSettled(0).empty());

        CQuestionHook hook(wxID_NO);
        PointAt(*Find<wxButton>("ID_CLOSE_BUTTON"));
        wxUIActionSimulator().MouseClick();
        EXPECT_TRUE(RunUntil([this] { return Closed(); }));
        EXPECT_EQ(hook.asked, 0);
        TearDown();
    }
}

// An instrument without a working OS is offered the update all the same, and the hint line says
// that the update installs one: whether it cannot tell its version, or its update program runs
// and names the OS in its flash, which does not run (an update was cut short).
TEST_F(WindowTest, InstrumentWithoutAWorkingOs_IsOfferedTheUpdate_WithTheHintThatItInstallsOne)
{
    const struct {
        const char* what;
        void (*set)(CMiniInstrument&);
        const char* status;  // the status line once the update is offered; nullptr: not checked
    } rows[] = {
        {"no OS version to tell", [](CMiniInstrument& i) { i.hasOs = false; },
         "Connected, but unable to get OS version and build."},
        {"its update program runs", [](CMiniInstrument& i) { i.updateMode = true; }, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto image = Image();
        Open(&image);
        row.set(*m_instrument);
        m_instrument->Attach();
        ASSERT_TRUE(RunUntil([this] { return Button()->IsEnabled(); })) << "status: " << Status();
        if (row.status != nullptr) {
            EXPECT_EQ(Status(), row.status);
        }
        EXPECT_EQ(Hint(), ToolApp::NoOsHint());

        Press();
        ASSERT_TRUE(RunUntil([this] { return Button()->GetLabel() == "Done"; }, 15000)) << "status: " << Status();
        EXPECT_NE(Hint().find(" now runs OS v2.05, build 1234."), std::string::npos) << "the OS is installed";
        TearDown();
    }
}

// A log the disk could not take whole is named as incomplete, after a failure as after success.
TEST_F(WindowTest, AnIncompleteLog_IsNamedAsSuchOnTheLogLine)
{
    const auto image = Image();
    Open(&image);
    AttachAndWaitForVersion();
    ASSERT_NO_FATAL_FAILURE(UpdateRefusedAtTheErase());
    m_frame->OnUpdateFailed("/state/update.log", "File too large");
    EXPECT_EQ(Hint(), ToolApp::TryAgainHint(FailureCause::Refused));
    EXPECT_EQ(LogLine(), "The log of this update is\n/state/update.log; it is incomplete (File too large).");
    // The update's recording is named beside its log.
    m_frame->OnUpdateFailed("/state/update.log", "", "/state/update.recording.jsonl");
    EXPECT_EQ(LogLine(), "The log of this update is\n/state/update.log. Its recording is\n/state/update.recording.jsonl.");
    m_frame->OnUpdateDone("/state/update.log", "No space left on device");
    EXPECT_EQ(LogLine(), "The log of this update is\n/state/update.log; it is incomplete (No space left on device).");
    m_frame->OnUpdateDone("/state/update.log", "");
    EXPECT_EQ(LogLine(), "The log of this update is\n/state/update.log.");
}

// Try Again does what a restart of the tool would: a new link and engine, the window waiting for
// the instrument as at its start, and the instrument found again is updated.
TEST_F(WindowTest, TryAgain_BuildsTheLinkAnew_AndUpdatesTheInstrumentFoundAgain)
{
    const auto image = Image();
    Open(&image);
    AttachAndWaitForVersion();
    ASSERT_NO_FATAL_FAILURE(UpdateRefusedAtTheErase());
    ASSERT_EQ(m_links, 1);

    Press();
    ASSERT_TRUE(RunUntil([this] { return m_links == 2; }));
    EXPECT_EQ(Status(), "Please connect your Vell Karsto HX to the USB port.");
    EXPECT_EQ(ImageVersion(), "v2.05, build 1234");
    EXPECT_EQ(Button()->GetLabel(), "Update");
    EXPECT_FALSE(Button()->IsEnabled());
    EXPECT_EQ(Hint(), "");
    EXPECT_TRUE(EndingButtons().empty());
    EXPECT_FALSE(Find<wxStaticText>("ID_LOG_TEXT")->IsShown());
    EXPECT_EQ(Progress(), 0);

    // The refused erase left the instrument in its update program.
    m_instrument = std::make_unique<CMiniInstrument>(*m_port);
    m_instrument->updateMode = true;
    m_instrument->Attach();
    ASSERT_TRUE(RunUntil([this] { return Button()->IsEnabled(); })) << "status: " << Status();
    Press();
    ASSERT_TRUE(RunUntil([this] { return Button()->GetLabel() == "Done"; }, 15000)) << "status: " << Status();
    EXPECT_EQ(m_instrument->osVersion, 205);
}

// Update for an instrument that runs the carried OS already, or a newer one, asks first; the
// default, and any answer but Install, leaves the instrument untouched.
TEST_F(WindowTest, SameOrNewerOs_AsksFirst_AndNoInstallsNothing)
{
    const struct {
        const char* what;
        std::uint16_t version, build;
        int answer;
        const char* question;  // nullptr: none asked
    } rows[] = {
        {"older", 100, 1, wxID_NO, nullptr},
        {"older build of the same odd version", 205, 1000, wxID_NO, nullptr},
        {"newer, not installed", 310, 1, wxID_NO,
         "Vell Karsto HX (test) runs OS v3.10, which is newer than OS v2.05, build 1234 of this tool. "
         "Install the older OS v2.05, build 1234 instead?"},
        {"newer build, closed", 205, 1300, wxID_CANCEL,
         "Vell Karsto HX (test) runs OS v2.05, build 1300, which is newer than OS v2.05, build 1234 of this "
         "tool. Install the older OS v2.05, build 1234 instead?"},
        {"same, installed", 205, 1234, wxID_YES,
         "Vell Karsto HX (test) runs OS v2.05, build 1234 already. Install it again?"},
    };
    const auto image = Image();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Open(&image);
        m_instrument->osVersion = row.version;
        m_instrument->osBuild = row.build;
        m_instrument->answerVersionQuery = false;  // a started update waits at its first question
        AttachAndWaitForVersion();
        CQuestionHook hook(row.answer);
        Press();
        const bool installs = row.question == nullptr || row.answer == wxID_YES;
        if (installs)
            EXPECT_TRUE(RunUntil([this] { return m_instrument->versionQueries == 1; }));
        else
            RunUntil([] { return false; }, 300);
        EXPECT_EQ(m_instrument->versionQueries, installs ? 1 : 0);
        EXPECT_EQ(hook.asked, row.question != nullptr ? 1 : 0);
        if (row.question != nullptr) {
            EXPECT_EQ(hook.message, row.question);
            EXPECT_EQ(hook.style, wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
        }
        if (!installs) {
            EXPECT_TRUE(Button()->IsEnabled()) << "offered again";
            EXPECT_EQ(Status().rfind("Your current OS is", 0), 0u) << Status();
            EXPECT_FALSE(Platform::IsSleepInhibited());
        }
        TearDown();
    }
}

// On battery, Update for an instrument that runs the carried OS already asks about installing it
// first: the battery question follows a yes, and a no leaves it unasked.
TEST_F(WindowTest, SameOsOnBattery_AsksAboutTheInstallFirst_ThenAboutTheBattery)
{
    const wxString again = "Vell Karsto HX (test) runs OS v2.05, build 1234 already. Install it again?";
    const struct {
        int answer;  // wxID_YES: install, then wait for mains power
        std::vector<wxString> asked;
    } rows[] = {
        {wxID_YES, {again, ToolApp::OnBatteryText()}},
        {wxID_NO, {again}},
    };
    const auto image = Image();
    CUPowerMock upower(true);
    const auto started = [this] { return m_instrument->versionQueries > 0; };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.answer);
        upower.SetOnBattery(true);
        Open(&image);
        m_instrument->osVersion = 205;
        m_instrument->osBuild = 1234;
        AttachAndWaitForVersion();
        {
            CQuestionHook hook(row.answer);
            Press();
            ASSERT_TRUE(RunUntil([&] { return hook.asked == static_cast<int>(row.asked.size()); }));
            RunUntil([] { return false; }, 300);
            EXPECT_EQ(hook.messages, row.asked);
        }
        upower.SetOnBattery(false);
        EXPECT_EQ(RunUntil(started, row.answer == wxID_YES ? 5000 : 1500), row.answer == wxID_YES)
            << "only a wait for mains power starts it";
        TearDown();
    }
}

// After an ended update: the log line names the log with the home as "~", wide enough that the
// path never breaks; Open Log Folder hands the log's folder to the desktop's launcher (here a
// script of the test in place of xdg-open); Copy Details puts what happened on the clipboard.
TEST_F(WindowTest, EndedUpdate_OpensTheLogFolder_AndCopiesTheDetails)
{
    ToolApp::CUpdateLog log("hx-os-update test", false);
    const wxString bin = wxGetHomeDir() + "/launcher";
    const wxString opened = bin + "/opened";
    ASSERT_TRUE(wxFileName::Mkdir(bin, 0700, wxPATH_MKDIR_FULL));
    {
        wxFile script(bin + "/xdg-open", wxFile::write);
        script.Write("#!/bin/sh\nprintf '%s' \"$*\" > \"$(dirname \"$0\")/opened.part\"\n"
                     "mv \"$(dirname \"$0\")/opened.part\" \"$(dirname \"$0\")/opened\"\n");
    }
    ASSERT_EQ(::chmod((bin + "/xdg-open").fn_str(), 0700), 0);
    struct PathGuard
    {
        wxString path;
        PathGuard() { wxGetEnv("PATH", &path); }
        ~PathGuard() { wxSetEnv("PATH", path); }  // also when an assertion ends the test early
    } path;
    wxSetEnv("PATH", bin + ":" + path.path);

    const auto image = Image();
    Open(&image);
    AttachAndWaitForVersion();
    ASSERT_NO_FATAL_FAILURE(UpdateRefusedAtTheErase());
    ASSERT_FALSE(log.GetPath().empty());

    const wxString shortened = ToolApp::HomeShortened(log.GetPath());
    EXPECT_TRUE(shortened.StartsWith("~/")) << shortened;
    EXPECT_EQ(LogLine(), "The log of this update is\n" + shortened + ".");
    auto* logLine = Find<wxStaticText>("ID_LOG_TEXT");
    EXPECT_GE(logLine->GetSize().GetWidth(), logLine->GetTextExtent(shortened + ".").GetWidth())
        << "the path fits the line whole";
    EXPECT_EQ(EndingButtons(), (std::vector<std::string>{"Open Log Folder", "Copy Details", "Close"}));

    // The update's recording, as the application hands it over with the log, on the log line
    // and in the details.
    const wxString recording = log.GetPath().BeforeLast('.') + ".recording.jsonl";
    m_frame->OnUpdateFailed(log.GetPath(), "", recording);
    EXPECT_EQ(LogLine(), "The log of this update is\n" + shortened + ". Its recording is\n" +
                             ToolApp::HomeShortened(recording) + ".");
    EXPECT_GE(logLine->GetSize().GetWidth(), logLine->GetTextExtent(ToolApp::HomeShortened(recording) + ".").GetWidth())
        << "the recording's path fits the line whole";

    PointAt(*Find<wxButton>("ID_OPEN_LOG_BUTTON"));
    wxUIActionSimulator().MouseClick();
    EXPECT_TRUE(RunUntil([&] { return wxFileExists(opened); }));
    wxString folder;
    wxFile(opened).ReadAll(&folder);
    EXPECT_EQ(folder, wxFileName(log.GetPath()).GetPath());

    PointAt(*Find<wxButton>("ID_COPY_DETAILS_BUTTON"));
    wxUIActionSimulator().MouseClick();
    ASSERT_TRUE(RunUntil([this] { return Find<wxButton>("ID_COPY_DETAILS_BUTTON")->GetLabel() == "Details Copied"; }));
    wxTextDataObject copied;
    {
        wxClipboardLocker clipboard;
        ASSERT_TRUE(!!clipboard);
        ASSERT_TRUE(wxTheClipboard->GetData(copied));
    }
    const std::string details = copied.GetText().ToStdString();
    for (const std::string& line :
         {std::string("Vell Karsto HX OS Update: the update failed\n"), Status() + "\n", "Hint: " + Hint() + "\n",
          std::string("Tool: hx-os-update 1.0\n"), std::string("OS of the tool: v2.05, build 1234\n"),
          std::string("Instrument when the update started: Vell Karsto HX (test), OS v1.00\n"),
          "Log: " + log.GetPath().ToStdString() + "\n", "Recording: " + recording.ToStdString() + "\n"})
        EXPECT_NE(details.find(line), std::string::npos) << line << "in:\n" << details;

    CloseNow();
    wxRemoveFile(log.GetPath());
    wxRemoveFile(opened);
    wxRemoveFile(bin + "/xdg-open");
    wxRmdir(bin);
}

TEST_F(WindowTest, Done_ClosesTheToolWithoutAQuestion)
{
    const auto image = Image();
    Open(&image);
    AttachAndWaitForVersion();
    Press();
    ASSERT_TRUE(RunUntil([this] { return Button()->GetLabel() == "Done"; }, 15000)) << "status: " << Status();

    CQuestionHook hook(wxID_NO);
    Press();
    ASSERT_TRUE(RunUntil([this] { return Closed(); }));
    EXPECT_EQ(hook.asked, 0);
}

// Closing asks only while the engine is busy: not before the instrument is there, not after a
// failure, and not while idle with an instrument attached.
TEST_F(WindowTest, Close_AsksOnlyWhileAnUpdateRuns)
{
    const auto image = Image();
    struct Row
    {
        const char* what;
        std::function<void(WindowTest&)> reach;
        bool asks;
    } rows[] = {
        {"no instrument", [](WindowTest&) {}, false},
        {"instrument attached", [](WindowTest& t) { t.AttachAndWaitForVersion(); }, false},
        {"update failed",
         [](WindowTest& t) {
             t.AttachAndWaitForVersion();
             ASSERT_NO_FATAL_FAILURE(t.PressAndHoldAtTheVersionQuery());
             t.m_port->PostEvent(TestSupport::PortFailure(19, 5));
             ASSERT_TRUE(RunUntil([&] { return t.Status().rfind("CtrlProtocol::OnError 19", 0) == 0; }))
                 << t.Status();
         },
         false},
        {"awaiting the instrument's version",
         [](WindowTest& t) {
             t.AttachAndWaitForVersion();
             ASSERT_NO_FATAL_FAILURE(t.PressAndHoldAtTheVersionQuery());
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Open(&image);
        row.reach(*this);
        CQuestionHook hook(wxID_YES);
        m_frame->Close();  // handled, the question answered, before it returns
        EXPECT_EQ(hook.asked, row.asks ? 1 : 0);
        EXPECT_TRUE(Closed());
        if (row.asks) {
            EXPECT_EQ(hook.message, "Update is in progress. Are you sure you want to quit?");
            EXPECT_EQ(hook.caption, "Vell Update Tool");
            EXPECT_EQ(hook.style, wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
        }
        TearDown();
    }
}

// The quit question as the user meets it, shown for real: a click on No keeps the window and
// the update running, and so do Enter (No is the default), Escape and the question's own close
// box (the title bar's button, which the framework turns into a close request); a further close
// request while it is shown asks nothing more.
TEST_F(WindowTest, QuitQuestion_NoEnterEscapeAndItsCloseBox_LeaveTheUpdateRunning)
{
    const struct {
        const char* what;
        void (*answer)(wxWindow& question);
    } rows[] = {
        {"a click on No",
         [](wxWindow& question) {
             PointAt(*wxWindow::FindWindowById(wxID_NO, &question));
             wxUIActionSimulator().MouseClick();
         }},
        {"Enter", [](wxWindow&) { wxUIActionSimulator().Char(WXK_RETURN); }},
        {"Escape", [](wxWindow&) { wxUIActionSimulator().Char(WXK_ESCAPE); }},
        {"its close box", [](wxWindow& question) { question.Close(); }},
        {"a further close request (Ctrl-C in the terminal), then Escape",
         [](wxWindow& question) {
             CQuestionHook hook(wxID_NO);
             question.GetParent()->Close();
             EXPECT_EQ(hook.asked, 0) << "asked a second time";
             wxUIActionSimulator().Char(WXK_ESCAPE);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto image = Image();
        Open(&image);
        AttachAndWaitForVersion();
        ASSERT_NO_FATAL_FAILURE(PressAndHoldAtTheVersionQuery());

        bool asked = false;
        m_frame->CallAfter([&] {
            // Runs inside the question's own loop.
            wxWindow* question = nullptr;
            RunUntil([&] {
                for (wxWindow* window : wxTopLevelWindows)
                    if (window != m_frame.get() && window->IsShownOnScreen())
                        question = window;
                return question != nullptr;
            });
            ASSERT_NE(question, nullptr) << "no question shown";
            asked = true;
            PointAt(*question);
            row.answer(*question);
        });
        m_frame->Close();
        EXPECT_TRUE(asked);
        EXPECT_FALSE(Closed());
        EXPECT_TRUE(m_frame->IsShown());

        // The instrument's answer still finds the update and carries it to its end.
        m_instrument->answerVersionQuery = true;
        m_port->PostEvent(TestSupport::Reply(Frames::RpyVersion(0)));
        ASSERT_TRUE(RunUntil([this] { return Button()->GetLabel() == "Done"; }, 15000)) << "status: " << Status();
        TearDown();
    }
}

// The quit question says what quitting at this moment leaves the instrument with.
TEST_F(WindowTest, QuitQuestion_SaysWhatQuittingNowLeaves)
{
    const struct {
        const char* what;
        void (*hold)(CMiniInstrument&);
        const char* reached;  // the step the status line shows meanwhile
        InstrumentOs os;
    } rows[] = {
        {"before the first erase", [](CMiniInstrument& i) { i.answerVersionQuery = false; }, "Your current OS is",
         InstrumentOs::Unchanged},
        {"erasing", [](CMiniInstrument& i) { i.answerErase = false; }, "Freeing space for update...",
         InstrumentOs::Incomplete},
        {"restarting into the new OS", [](CMiniInstrument& i) { i.returnFromRestart = false; },
         "Waiting for reboot to complete...", InstrumentOs::NewOsWritten},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto image = Image();
        Open(&image);
        AttachAndWaitForVersion();
        row.hold(*m_instrument);
        Press();
        ASSERT_TRUE(RunUntil([&] { return !Button()->IsEnabled() && Status().rfind(row.reached, 0) == 0; }))
            << Status();
        CQuestionHook hook(wxID_NO);
        m_frame->Close();
        EXPECT_EQ(hook.asked, 1);
        EXPECT_EQ(hook.extendedMessage, ToolApp::QuitConsequence(row.os));
        TearDown();
    }
}

// An update that ends while the quit question is shown takes the question away: nothing is
// left to protect, and the window shows how the update ended.
TEST_F(WindowTest, UpdateEndingWhileTheQuitQuestionIsShown_WithdrawsIt)
{
    const auto image = Image();
    Open(&image);
    AttachAndWaitForVersion();
    ASSERT_NO_FATAL_FAILURE(PressAndHoldAtTheVersionQuery());

    // Arrives while the question is shown: the update fails.
    m_frame->CallAfter([this] { m_port->PostEvent(TestSupport::PortFailure(20, 5)); });
    m_frame->Close();
    EXPECT_FALSE(Closed()) << "a withdrawn question quits nothing";
    EXPECT_EQ(Status(), "CtrlProtocol::OnError 20 (Scripted port error 20 (5))");
    for (wxWindow* window : wxTopLevelWindows)
        EXPECT_TRUE(window == m_frame.get() || !window->IsShown()) << "a question is still shown";
}

// A reply long in coming: the hint line says that the tool waits and for how long, until the
// reply comes. Countdowns run ten times faster: the hint comes after 0.3 s.
TEST_F(WindowTest, ReplyLongInComing_TheHintLineSaysTheToolWaits_UntilItComes)
{
    const auto image = Image();
    Open(&image);
    AttachAndWaitForVersion();
    m_instrument->answerVersionQuery = false;
    Fenwix::Port::CTimeoutHandler::SetTimeScale(10);
    Press();
    ASSERT_TRUE(RunUntil([this] { return m_instrument->versionQueries == 1; }));
    EXPECT_EQ(Hint(), "") << "not at once";
    EXPECT_TRUE(RunUntil([this] { return Hint() == ToolApp::WaitingHint(20000, ToolApp::Program::Window); }, 1500)) << Hint();
    EXPECT_EQ(Hint(), "Waiting for the instrument to answer; this tool waits up to 20 seconds in all.");

    m_instrument->answerVersionQuery = true;
    m_port->PostEvent(TestSupport::Reply(Frames::RpyVersion(0)));
    // Gone once the reply is there (the update then runs on to its end, which has a hint of its own).
    EXPECT_TRUE(RunUntil([this] { return Hint().find("Waiting for the instrument") == std::string::npos; }, 1500))
        << Hint();
    Fenwix::Port::CTimeoutHandler::SetTimeScale(1);
}

TEST_F(WindowTest, Progress_ShowsTheLastTextAndKeepsTheBarInRange)
{
    const auto image = Image();
    Open(&image);
    IProgress& progress = *m_frame;

    progress.ShowStatus("first");
    progress.ShowMessage("second");
    EXPECT_EQ(Status(), "second");
    progress.ShowMessage("Drums & Keys disconnected.");
    EXPECT_EQ(Status(), "Drums & Keys disconnected.");
    progress.ShowStatus("ERROR: Update seems to have failed. Vell Karsto HX (test) has version 206, build 1235");
    EXPECT_EQ(Status(), "ERROR: Update seems to have failed. Vell Karsto HX (test) has version 206, build 1235");
    // A long text wraps inside the window by the line's width: the label keeps no line breaks
    // (a screen reader reads one sentence) and the line grows to show every wrapped row.
    wxStaticText* line = Find<wxStaticText>("ID_STATIC_TEXT");
    EXPECT_LE(line->GetRect().GetRight(), m_frame->GetClientSize().GetWidth());
    EXPECT_EQ(line->GetSize().GetWidth(), 265);
    EXPECT_GE(line->GetSize().GetHeight(), 2 * line->GetCharHeight());
    progress.ShowStatus("Short.");
    EXPECT_LT(line->GetSize().GetHeight(), 2 * line->GetCharHeight()) << "the line shrinks again";

    progress.ShowImageVersion("v3.12");
    EXPECT_EQ(ImageVersion(), "v3.12");

    for (auto [given, shown] : {std::pair{42, 42}, {100, 100}, {0, 0}, {150, 100}, {-5, 0}}) {
        progress.SetPercent(given);
        EXPECT_EQ(Progress(), shown) << given;
        EXPECT_EQ(Text("ID_PERCENT_TEXT"), std::to_string(shown) + "%") << given;
    }
}

TEST_F(WindowTest, AfterDone_EnableUpdateFalseRelabelsSend_TrueOnlyEnables)
{
    const auto image = Image();
    Open(&image);
    IProgress& progress = *m_frame;

    App().UpdateDone();
    EXPECT_EQ(Button()->GetLabel(), "Done");
    EXPECT_TRUE(Button()->IsEnabled());

    progress.EnableUpdate(true);
    EXPECT_EQ(Button()->GetLabel(), "Done");
    EXPECT_TRUE(Button()->IsEnabled());

    progress.EnableUpdate(false);
    EXPECT_EQ(Button()->GetLabel(), "Send");
    EXPECT_FALSE(Button()->IsEnabled());
    progress.EnableUpdate(true);
    EXPECT_EQ(Button()->GetLabel(), "Send");
    EXPECT_TRUE(Button()->IsEnabled());
}

// Quitting in the middle of a transfer takes the engine, the port with its open device and the
// factory with its transport threads down while frames are on their way.
TEST_F(WindowTest, QuitDuringTheTransfer_OnTheUsbLink_EndsCleanly)
{
    Sim::SimOptions options;
    options.messageSize = 4096;
    options.faults.latency = std::chrono::milliseconds(20);
    Sim::CSimulatedInstrument instrument(options);
    const auto image = Image();
    OpenOnUsb(image);
    ASSERT_TRUE(RunUntil([this] { return Status() == "Your current OS is v1.00."; }, 10000)) << Status();

    Press();
    auto transferring = [&] {
        for (const std::string& line : instrument.Events())
            if (line.rfind("event=xfr-data", 0) == 0)
                return true;
        return false;
    };
    ASSERT_TRUE(RunUntil(transferring, 15000)) << "status: " << Status();
    EXPECT_TRUE(Platform::IsSleepInhibited());

    CQuestionHook hook(wxID_YES);
    m_frame->Close();
    ASSERT_TRUE(RunUntil([this] { return m_frame.get() == nullptr; }));
    EXPECT_EQ(hook.asked, 1);
    // The instrument was left in its update program with a part of the image; it still answers.
    EXPECT_EQ(instrument.Mode(), Sim::ImageType::UpdateProgram);
    EXPECT_TRUE(instrument.IsPlugged());
}

// Signals during a transfer: Ctrl-C in the tool's terminal asks as the close box does; SIGTERM
// (as SIGHUP) closes the window at once, with the engine, the port and the factory in order.
TEST_F(WindowTest, SignalsDuringTheTransfer_CtrlCAsks_SigtermEndsInOrder)
{
    Sim::SimOptions options;
    options.messageSize = 4096;
    options.faults.latency = std::chrono::milliseconds(20);
    Sim::CSimulatedInstrument instrument(options);
    const auto image = Image();
    OpenOnUsb(image);
    App().HandleSignals();
    ASSERT_TRUE(RunUntil([this] { return Status() == "Your current OS is v1.00."; }, 10000)) << Status();
    Press();
    auto transferring = [&] {
        const std::vector<std::string> events = instrument.Events();
        return std::any_of(events.begin(), events.end(),
                           [](const std::string& line) { return line.rfind("event=xfr-data", 0) == 0; });
    };
    ASSERT_TRUE(RunUntil(transferring, 15000)) << "status: " << Status();

    CQuestionHook hook(wxID_NO);
    std::raise(SIGINT);
    ASSERT_TRUE(RunUntil([&] { return hook.asked == 1; }));
    EXPECT_FALSE(Closed());

    std::raise(SIGTERM);
    ASSERT_TRUE(RunUntil([this] { return m_frame.get() == nullptr; }));
    EXPECT_EQ(hook.asked, 1) << "SIGTERM asks nothing";
    // As after the close box: the instrument was left in its update program and still answers.
    EXPECT_EQ(instrument.Mode(), Sim::ImageType::UpdateProgram);
    EXPECT_TRUE(instrument.IsPlugged());
}

// The tool's start-up on the real USB link (no instrument is attached to this process).
// While it lives, the calling thread (and the threads it starts) opens files as an ordinary
// user would: without the capabilities that let root pass over file permissions. The tests run
// as root, and a device node root may open is no test of a user's missing permission.
class CWithoutFileAccessOverride
{
public:
    CWithoutFileAccessOverride()
    {
        m_saved = Get();
        Caps dropped = m_saved;
        for (auto& set : dropped.data)
            set.effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        Set(dropped);
    }
    ~CWithoutFileAccessOverride() { Set(m_saved); }
    CWithoutFileAccessOverride(const CWithoutFileAccessOverride&) = delete;
    CWithoutFileAccessOverride& operator=(const CWithoutFileAccessOverride&) = delete;

private:
    struct Caps {
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    };
    static __user_cap_header_struct Header() { return {_LINUX_CAPABILITY_VERSION_3, 0}; }
    static Caps Get()
    {
        Caps caps;
        auto header = Header();
        EXPECT_EQ(syscall(SYS_capget, &header, caps.data), 0);
        return caps;
    }
    static void Set(Caps caps)
    {
        auto header = Header();
        EXPECT_EQ(syscall(SYS_capset, &header, caps.data), 0);
    }
    Caps m_saved;
};

// An instrument on the bus that this tool cannot open: the status line says why and what to do,
// and asks for the instrument again once it has left.
struct UnusableCase {
    const char* name;
    void (*apply)(Sim::SimOptions&);
    bool asUser;  // open the instrument without root's file access override
    wxString status;
    FailureCause cause;
};

void PrintTo(const UnusableCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnusableInstrumentWindowTest : public WindowTest, public ::testing::WithParamInterface<UnusableCase>
{
};

TEST_P(UnusableInstrumentWindowTest, StatusLineSaysWhyAndWhatToDo_UntilTheInstrumentLeaves)
{
    Sim::SimOptions options;
    GetParam().apply(options);
    Sim::CSimulatedInstrument instrument(options);
    const auto image = Image();
    {
        std::unique_ptr<CWithoutFileAccessOverride> user;
        if (GetParam().asUser)
            user = std::make_unique<CWithoutFileAccessOverride>();
        OpenOnUsb(image);
        EXPECT_TRUE(RunUntil([&] { return Status() == GetParam().status; }, 10000)) << Status();
    }
    EXPECT_EQ(Hint(), ToolApp::Hint(GetParam().cause, ToolApp::Program::Window));
    EXPECT_FALSE(Button()->IsEnabled());
    instrument.Unplug();
    EXPECT_TRUE(RunUntil([&] { return Status() == "Please connect your Vell Karsto HX to the USB port."; }, 10000))
        << Status();
    EXPECT_EQ(Hint(), "") << "the advice went with the instrument";
    CloseNow();
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, UnusableInstrumentWindowTest,
    ::testing::Values(
        UnusableCase{"HeldByAnotherProgram", [](Sim::SimOptions& o) { o.faults.heldByOther = true; }, false,
                     "ERROR: Device already opened by another application. Close the other program that uses "
                     "your Vell Karsto HX, then disconnect the instrument and connect it again.",
                     FailureCause::Held},
        UnusableCase{"NoPermission", [](Sim::SimOptions& o) { o.faults.noPermission = true; }, true,
                     wxString::Format("ERROR: You have no permission to use the Vell Karsto HX. Install the udev "
                                      "rule %s (see the README), then disconnect the instrument and connect it "
                                      "again.",
                                      ToolApp::UdevRuleFile()),
                     FailureCause::NoPermission},
        UnusableCase{"KernelDriverThatStays",
                     [](Sim::SimOptions& o) { o.faults.kernelDriver = Sim::SimFaults::KernelDriver::Stuck; }, false,
                     "ERROR: A driver of the system holds your Vell Karsto HX and cannot be detached from it. "
                     "Unload that driver (see the README), then disconnect the instrument and connect it again.",
                     FailureCause::KernelDriver},
        UnusableCase{"AnswersNoRequest", [](Sim::SimOptions& o) { o.faults.silentControl = true; }, false,
                     "ERROR: A Vell Karsto HX was found, but it does not answer: switch it off and on.",
                     FailureCause::Silent}),
    [](const ::testing::TestParamInfo<UnusableCase>& info) { return info.param.name; });

// Each fault of the instrument that ends an update, through the window on the USB link: the
// status line keeps the text that says what went wrong, the line under it what to do next and
// where the update's log is. Countdowns run ten times faster.
class FaultedWindowTest : public WindowTest, public ::testing::WithParamInterface<E2E::FaultCase>
{
};

TEST_P(FaultedWindowTest, ShowsTheErrorTheHintAndTheLog)
{
    const E2E::FaultCase& fault = GetParam();
    ToolApp::CUpdateLog log("hx-os-update test", false);
    Sim::CSimulatedInstrument instrument(E2E::FaultOptions(fault));
    const auto image = E2E::FaultImage();
    OpenOnUsb(image);
    ASSERT_TRUE(RunUntil([this] { return Status() == "Your current OS is v1.00."; }, 10000)) << Status();
    // Faster countdowns, but where the instrument leaves its departure must win, as it does
    // within the real 20 s (see the engine's fault table).
    Fenwix::Port::CTimeoutHandler::SetTimeScale(fault.cause == FailureCause::Unplugged ? 2 : 10);
    Press();
    EXPECT_TRUE(RunUntil([&] { return Status() == fault.text; }, 20000)) << Status();
    ASSERT_FALSE(log.GetPath().empty());
    // The hint says what the instrument's OS was when the update failed, by the steps its log
    // shows: unchanged until the tool began to erase, written once it asked for the restart.
    std::ifstream logged(log.GetPath().ToStdString());
    const std::string text((std::istreambuf_iterator<char>(logged)), std::istreambuf_iterator<char>());
    const auto reached = [&](const char* step) { return text.find(step) != std::string::npos; };
    const InstrumentOs os = reached("Restarting...")                 ? InstrumentOs::NewOsWritten
                            : reached("Freeing space for update...") ? InstrumentOs::Incomplete
                                                                     : InstrumentOs::Unchanged;
    EXPECT_EQ(Hint(), ToolApp::TryAgainHint(fault.cause, os));
    EXPECT_EQ(LogLine(), "The log of this update is\n" + ToolApp::HomeShortened(log.GetPath()) + ".");
    EXPECT_EQ(Button()->GetLabel(), "Try Again");
    Fenwix::Port::CTimeoutHandler::SetTimeScale(1);
    CloseNow();
    wxRemoveFile(log.GetPath());
}

// Try Again on the USB link: the factory with its transport threads, the port and the engine go
// and come anew, the new ones find the instrument again, and a second update runs (and fails as
// the first, the fault being the instrument's).
TEST_F(WindowTest, TryAgain_OnTheUsbLink_FindsTheInstrumentAgain)
{
    Sim::SimOptions options;
    options.faults.refuseXfrBegin = true;
    Sim::CSimulatedInstrument instrument(options);
    const auto image = Image();
    OpenOnUsb(image);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(RunUntil([this] { return Button()->IsEnabled() && Button()->GetLabel() == "Update"; }, 10000))
            << Status();
        Press();
        ASSERT_TRUE(RunUntil([this] { return Button()->GetLabel() == "Try Again"; }, 15000)) << Status();
        EXPECT_EQ(Status(), "ERROR: Unable to initiate data transfer.");
        Press();
        ASSERT_TRUE(RunUntil([this] { return Button()->GetLabel() == "Update"; }));
    }
    CloseNow();
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultedWindowTest, ::testing::ValuesIn(E2E::FailingFaults()),
                         [](const ::testing::TestParamInfo<E2E::FaultCase>& info) { return info.param.name; });

// A kernel driver that lets go is no reason to stop: the instrument is used as always.
TEST_F(WindowTest, KernelDriverThatLetsGo_TheInstrumentIsUsedAsAlways)
{
    Sim::SimOptions options;
    options.faults.kernelDriver = Sim::SimFaults::KernelDriver::Detachable;
    Sim::CSimulatedInstrument instrument(options);
    const auto image = Image();
    OpenOnUsb(image);
    EXPECT_TRUE(RunUntil([this] { return Status() == "Your current OS is v1.00."; }, 10000)) << Status();
    EXPECT_GE(instrument.WaitForEvent("event=kernel-driver action=detach", std::chrono::milliseconds(0)), 0);
    CloseNow();
}

// Two instruments on the bus, the first with OS v1.00, the second with v1.20.
struct TwoInstruments {
    TwoInstruments() : first(Sim::SimOptions()), second(SecondOptions(), first) {}
    static Sim::SimOptions SecondOptions()
    {
        Sim::SimOptions options;
        options.serialNumber = "SIM-0002";
        options.osVersion = 120;
        return options;
    }
    Sim::CSimulatedInstrument first;
    Sim::CSimulatedInstrument second;
};

TEST_F(WindowTest, TwoInstruments_TheWindowOffersTheFirstAndUpdatesOnlyThatOne)
{
    TwoInstruments bus;
    const std::uint16_t secondFlash = bus.second.FlashChecksum();
    const auto image = Image();
    OpenOnUsb(image);
    ASSERT_TRUE(RunUntil([this] { return Status() == "Your current OS is v1.00."; }, 10000)) << Status();

    Press();
    ASSERT_TRUE(RunUntil([this] { return Button()->GetLabel() == "Done"; }, 30000)) << Status();
    EXPECT_EQ(bus.first.OsVersion(), 205);
    EXPECT_EQ(bus.second.OsVersion(), 120);
    EXPECT_EQ(bus.second.Mode(), Sim::ImageType::Os);
    EXPECT_EQ(bus.second.FlashChecksum(), secondFlash);
    for (const std::string& line : bus.second.Events())
        EXPECT_EQ(line.find("event=request"), std::string::npos) << "the second heard: " << line;
    CloseNow();
}

// The instrument the window shows leaves while no update runs: the other one, connected all the
// while, is offered at once.
TEST_F(WindowTest, TwoInstruments_TheFirstLeavesWhileIdle_TheSecondIsOffered)
{
    TwoInstruments bus;
    const auto image = Image();
    OpenOnUsb(image);
    ASSERT_TRUE(RunUntil([this] { return Status() == "Your current OS is v1.00."; }, 10000)) << Status();

    bus.first.Unplug();
    EXPECT_TRUE(RunUntil([this] { return Status() == "Your current OS is v1.20."; }, 10000)) << Status();
    EXPECT_TRUE(Button()->IsEnabled());
    CloseNow();
}

TEST(App, OnInit_NamesTheToolAndShowsItsWindow)
{
    ASSERT_TRUE(App().ToolOnInit());
    wxWeakRef<CImageTransferFrame> window = App().Frame();
    ASSERT_TRUE(window.get() != nullptr);
    EXPECT_EQ(wxTheApp->GetVendorName(), "Tamsel");
    EXPECT_EQ(wxTheApp->GetAppName(), "Vell Karsto HX OS Update");
    EXPECT_EQ(window->GetTitle(), "Vell Karsto HX OS Update");
    EXPECT_TRUE(window->IsShown());
    EXPECT_FALSE(dynamic_cast<wxButton*>(wxWindow::FindWindowById(XRCID("ID_UPDATE_BUTTON"), window))->IsEnabled());

    window->Close();  // idle, so no question: the window goes with its engine, port and factory
    EXPECT_TRUE(RunUntil([&] { return window.get() == nullptr; }));
    App().Attach(nullptr);
    App().EndRecording();
}

}  // namespace

int main(int argc, char** argv)
{
    // The test on the USB link needs the simulated instrument, which needs umockdev's preload.
    Sim::CSimulatedInstrument::EnsurePreloaded(argc, argv);
    return GuiTest::RunAll(argc, argv);
}
