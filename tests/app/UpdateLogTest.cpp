// The update log's folder as an update leaves it: the runs (a log and its recording) that are
// pruned and those that stay, and the recording each update leaves beside its log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <wx/utils.h>

#include "app/Recording.h"
#include "app/UpdateLog.h"
#include "driver/DevicePath.h"
#include "driver/ExchangeRecorder.h"

namespace fs = std::filesystem;
using ToolApp::CUpdateLog;

namespace {

constexpr int kHour = 3600;
constexpr int kDay = 24 * kHour;

// A run of an earlier update, as it lies in the folder.
struct OldRun
{
    int age;             // seconds since its files were last written
    const char* result;  // the log's result line; "" a log that ends without one; null no log
    bool recording;      // a recording beside it
    bool kept;           // whether it must stay
};

std::string Read(const fs::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The update log with its folder in a temporary folder of its own (XDG_STATE_HOME, and
// LOCALAPPDATA where Windows looks).
class UpdateLogTest : public testing::Test
{
protected:
    void SetUp() override
    {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        top = fs::temp_directory_path() / ("hx-update-log-test-" + std::to_string(stamp));
        folder = top / "hx-os-update";
        fs::create_directories(folder);
        for (const char* name : {"XDG_STATE_HOME", "LOCALAPPDATA"}) {
            wxString value;
            saved.push_back({name, wxGetEnv(name, &value), value});
            wxSetEnv(name, wxString(top.wstring()));
        }
    }
    void TearDown() override
    {
        for (const Saved& variable : saved) {
            if (variable.was)
                wxSetEnv(variable.name, variable.value);
            else
                wxUnsetEnv(variable.name);
        }
        fs::remove_all(top);
    }

    // Writes a file of the folder, last written `age` seconds ago.
    void Put(const std::string& name, const std::string& text, int age)
    {
        std::ofstream(folder / name, std::ios::binary) << text;
        fs::last_write_time(folder / name, fs::file_time_type::clock::now() - std::chrono::seconds(age));
    }

    static std::string RunName(std::size_t index)
    {
        // Names of a later date than today's: only the file times tell the runs' ages.
        char name[64];
        std::snprintf(name, sizeof name, "update-2099-01-01_00-%02zu-%02zu-%zu", index / 60, index % 60, 100 + index);
        return name;
    }

    void PutRuns(const std::vector<OldRun>& runs)
    {
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const OldRun& run = runs[i];
            if (run.result != nullptr) {
                std::string text = "hx-os-update-cli 1.0, log of an update started 2099-01-01 00:00:00\n"
                                   "2099-01-01 00:00:00.000 info Sending update...\n";
                if (*run.result != '\0')
                    text += std::string("2099-01-01 00:00:01.000 info Result: ") + run.result + "\n";
                Put(RunName(i) + ".log", text, run.age);
            }
            if (run.recording)
                Put(RunName(i) + ".recording.jsonl", "{\"format\":\"hx-os-update-recording\"}\n", run.age);
        }
    }

    // The files of the folder that are none of the runs'.
    std::set<std::string> Others(const std::vector<OldRun>& runs) const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        for (std::size_t i = 0; i < runs.size(); ++i) {
            names.erase(RunName(i) + ".log");
            names.erase(RunName(i) + ".recording.jsonl");
        }
        return names;
    }

    struct Saved
    {
        const char* name;
        bool was;
        wxString value;
    };
    std::vector<Saved> saved;
    fs::path top;
    fs::path folder;
};

std::vector<OldRun> Repeat(std::size_t count, OldRun run, int step)
{
    std::vector<OldRun> runs;
    for (std::size_t i = 0; i < count; ++i) {
        runs.push_back(run);
        run.age += step;
    }
    return runs;
}

std::vector<OldRun> operator+(std::vector<OldRun> first, const std::vector<OldRun>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

TEST_F(UpdateLogTest, Pruning_KeepsTheNewestRunsAndEveryRecentFailure)
{
    const char* const kWindowSuccess = "success";
    const char* const kConsoleSuccess = "success (exit status 0)";
    const char* const kFailure = "failed (contact lost or time-out)";
    const OldRun newestSuccess{60, kConsoleSuccess, true, true};
    const OldRun oldSuccess{2 * kHour, kWindowSuccess, true, false};
    struct Case
    {
        const char* what;
        std::vector<OldRun> runs;  // newest first
    };
    const Case cases[] = {
        // The new run and the 19 newest before it stay; the rest go with their recordings.
        {"successes beyond the count", Repeat(19, newestSuccess, 60) + Repeat(6, oldSuccess, 60)},
        // Retries: failures pile up within minutes, the first one among them.
        {"failures of the last minutes", Repeat(30, {60, kFailure, true, true}, 30)},
        {"a failure over 30 days old goes, one under 30 days stays",
         Repeat(19, newestSuccess, 60) + std::vector<OldRun>{{29 * kDay, kFailure, true, true},
                                                          {31 * kDay, kFailure, true, false},
                                                          {29 * kDay, kConsoleSuccess, true, false}}},
        // A tool that was killed, an interrupted update, a log still being written elsewhere, a
        // recording whose log the user removed: none tells of a verified update.
        {"runs that did not end in success",
         Repeat(19, newestSuccess, 60) + std::vector<OldRun>{{kDay, "", true, true},
                                                          {kDay, "interrupted by SIGTERM (exit status 143)", false, true},
                                                          {kDay, nullptr, true, true},
                                                          {kDay, "successful? no", true, true},
                                                          {31 * kDay, nullptr, true, false}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        fs::remove_all(folder);
        fs::create_directories(folder);
        PutRuns(test.runs);
        // Not the tool's own, however old: they stay.
        const std::set<std::string> foreign = {"notes.txt", "update-notes.log", "update-2099.log",
                                               RunName(0) + ".log.txt",
                                               RunName(0) + ".recording.jsonl.part-Ab12Cd"};
        for (const std::string& name : foreign)
            Put(name, "", 400 * kDay);

        CUpdateLog log("hx-os-update-cli 1.0", false);
        wxString error;
        ASSERT_TRUE(log.StartUpdate(error)) << error;
        log.EndUpdate("success (exit status 0)");

        for (std::size_t i = 0; i < test.runs.size(); ++i) {
            const OldRun& run = test.runs[i];
            SCOPED_TRACE(RunName(i));
            EXPECT_EQ(fs::exists(folder / (RunName(i) + ".log")), run.kept && run.result != nullptr);
            EXPECT_EQ(fs::exists(folder / (RunName(i) + ".recording.jsonl")), run.kept && run.recording);
        }
        std::set<std::string> others = Others(test.runs);
        ASSERT_EQ(others.erase(fs::path(log.GetPath().ToStdWstring()).filename().string()), 1u);
        EXPECT_EQ(others, foreign);
    }
}

TEST_F(UpdateLogTest, EachUpdate_LeavesItsRecordingBesideItsLog)
{
    wxString error;
    CUpdateLog log("hx-os-update-cli 1.0", false);
    const std::unique_ptr<ToolApp::CRecording> recording =
        ToolApp::CRecording::StartBesideLogs("hx-os-update-cli 1.0", nullptr, 0);
    Driver::CExchangeRecorder* recorder = Driver::CExchangeRecorder::Active();
    ASSERT_NE(recorder, nullptr);
    Driver::DevicePath device;
    const std::uint8_t record[4] = {1, 2, 3, 4};
    // Before the update: held, so that the update's recording begins where the program did.
    recorder->Interrupt(device, record, sizeof record);
    EXPECT_TRUE(recording->EndText().empty()) << "nothing to name before an update";

    std::vector<fs::path> recordings;
    for (const char* result : {"failed (contact lost or time-out)", "success"}) {
        ASSERT_TRUE(log.StartUpdate(error)) << error;
        const fs::path logPath(log.GetPath().ToStdWstring());
        fs::path besideLog = logPath;
        besideLog.replace_extension(".recording.jsonl");
        EXPECT_EQ(fs::path(recording->GetPath().ToStdWstring()), besideLog);
        EXPECT_TRUE(recording->IsKept());
        recorder->Interrupt(device, record, sizeof record);
        recording->Finish(result);
        log.EndUpdate(result);
        recordings.push_back(besideLog);

        // Line by line, the type of each: the header, what was held (the first update's only),
        // its log by name only (never a folder of the computer), and the update's own lines.
        std::vector<std::string> types;
        std::istringstream text(Read(besideLog));
        for (std::string line; std::getline(text, line);) {
            const std::size_t at = line.find("\"t\":\"");
            types.push_back(at == std::string::npos ? line.substr(0, line.find(',')) : line.substr(at + 5, line.find('"', at + 5) - at - 5));
        }
        const std::vector<std::string> expected =
            recordings.size() == 1
                ? std::vector<std::string>{"{\"format\":\"hx-os-update-recording\"", "interrupt", "log", "interrupt", "result"}
                : std::vector<std::string>{"{\"format\":\"hx-os-update-recording\"", "log", "interrupt", "result"};
        EXPECT_EQ(types, expected) << Read(besideLog);
        EXPECT_NE(Read(besideLog).find("\"file\":\"" + logPath.filename().string() + "\""), std::string::npos);
        EXPECT_EQ(Read(besideLog).find(top.string()), std::string::npos);
        EXPECT_NE(Read(besideLog).find(result), std::string::npos);
    }
    EXPECT_NE(recordings[0], recordings[1]);
    EXPECT_EQ(recording->EndText(), "The recording of this update is " + recording->GetPath());
    // Only the two logs and their recordings: no file of a recording half made.
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 4u);
}

}  // namespace
