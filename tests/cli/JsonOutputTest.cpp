// The console program's --json lines: what a script reads of each event.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli/JsonOutput.h"
#include "cli/StepName.h"

namespace {

// The lines a CJsonOutput wrote into a file of its own.
class JsonOutputTest : public ::testing::Test
{
protected:
    // The file is opened by a member initializer, so this is the first place a failed fopen can
    // stop the test: a fatal failure here skips the test body, while TearDown still runs.
    void SetUp() override { ASSERT_NE(m_file, nullptr) << m_path; }

    std::vector<std::string> Lines()
    {
        // The stream is open for both writing and reading, and C requires a flush or a reposition
        // between the two. Each returned line keeps its newline, and one of 4096 characters or
        // more would come back as several entries.
        std::fflush(m_file.get());
        std::rewind(m_file.get());
        std::vector<std::string> lines;
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, m_file.get()) != nullptr)
            lines.emplace_back(buffer);
        return lines;
    }

    // The value of "key" in a line, as it stands in the JSON (quotes included for a string).
    static std::string Value(const std::string& line, const std::string& key)
    {
        std::smatch match;
        // The quotes around the key keep "step" from matching "step_name". The group takes either
        // a quoted string up to the next quote or a bare number, so 40 and "40" stay
        // distinguishable; it suits only string values without an escaped quote.
        if (!std::regex_search(line, match, std::regex("\"" + key + "\":(\"[^\"]*\"|[-0-9.]+)")))
            return "(none)";
        return match[1];
    }

    // A file of the test's own in the temporary folder (Windows' tmpfile() writes to the drive's
    // root, which a user may not), removed when the test ends.
    const std::filesystem::path m_path = std::filesystem::temp_directory_path() /
        ("hx-json-output-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Must stay declared after m_path and before m_output, as members are initialized in that
    // order and each one uses the one before. Mode "w+" empties a leftover file and allows Lines()
    // to read back what was written.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> m_file{std::fopen(m_path.string().c_str(), "w+"), &std::fclose};
    Cli::CJsonOutput m_output{m_file.get()};

    void TearDown() override
    {
        // Closed before the removal because Windows refuses to delete an open file. m_output still
        // has the old pointer afterwards, so nothing may be written through it from here on.
        m_file.reset();
        std::filesystem::remove(m_path);
    }
};

TEST_F(JsonOutputTest, ElapsedNeverGoesBack_WhenTheLiveClockStartsAgainAtTheYes)
{
    m_output.Note("before the question");
    // Puts a measurable time between the first line and the later ones; without it, a clock set
    // back to zero by StartClock() could go unnoticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    m_output.Text("Your current OS is v1.00.", false);
    m_output.StartClock();
    m_output.Text("Rebooting to update mode...", false);

    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    // Below any elapsed time, so that a first line at 0 passes. A line without the field makes
    // std::stod throw on "(none)", which fails the test too.
    double previous = -1;
    for (const std::string& line : lines) {
        const double elapsed = std::stod(Value(line, "elapsed"));
        EXPECT_GE(elapsed, previous) << line;
        previous = elapsed;
    }
    // previous now holds the last line's time. The sleep of at least 30 ms came before that line,
    // so a count begun afresh at StartClock() would fall short.
    EXPECT_GE(previous, 0.030);
}

TEST_F(JsonOutputTest, TextsAndTheirProgress_CarryTheStepsMachineName)
{
    m_output.Text("Sending update...", false);
    // Only a number is passed here, so the step and its name in the second line have to come from
    // the Text() call before it.
    m_output.Percent(40);
    m_output.Text("ERROR: Timeout: No reply from synth", true);

    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Value(lines[0], "step_name"), "\"sending\"");
    EXPECT_EQ(Value(lines[1], "step"), "\"Sending update...\"");
    EXPECT_EQ(Value(lines[1], "step_name"), "\"sending\"");
    EXPECT_EQ(Value(lines[1], "percent"), "40");
    EXPECT_EQ(Value(lines[2], "step_name"), "\"error\"");
}

TEST_F(JsonOutputTest, TheImagesVersionAndBuildAreNumbers_AsTheInstruments)
{
    m_output.ImageVersion({"v2.05, build 1234", 205, 1234, "carried by the tool"});

    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    // Value() keeps the quotes of a string, so a bare 205 proves that the version is written as a
    // number, while the text and the origin below are expected in quotes.
    EXPECT_EQ(Value(lines[0], "version"), "205");
    EXPECT_EQ(Value(lines[0], "build"), "1234");
    EXPECT_EQ(Value(lines[0], "os"), "\"v2.05, build 1234\"");
    EXPECT_EQ(Value(lines[0], "origin"), "\"carried by the tool\"");
}

struct StepCase
{
    const char* text;
    bool error;
    const char* name;
};

TEST(StepName, EachTextOfTheUpdateHasItsStableName)
{
    // Names depend on the text, with the error flag set for one row only. The last row shows the
    // fallback: a text that belongs to no step is named "other" instead of being left without a
    // name.
    const StepCase cases[] = {
        {"Your current OS is v1.00.", false, "instrument-version"},
        {"Connected, but unable to get OS version and build.", false, "instrument-version"},
        {"Rebooting to update mode...", false, "rebooting-to-update-program"},
        // The 60-second hint goes on the same step.
        {"Rebooting to update mode... The instrument has not come back after 60 seconds.", false,
         "rebooting-to-update-program"},
        {"Freeing space for update...", false, "erasing"},
        {"Sending update...", false, "sending"},
        {"Restarting...", false, "restarting"},
        {"Waiting for reboot to complete...", false, "waiting-for-restart"},
        {"Update completed successfully.", false, "completed"},
        {"Please connect your Vell Karsto HX to the USB port.", false, "waiting-for-instrument"},
        {"Vell Karsto HX SIM-0001 disconnected.", false, "disconnected"},
        {"CtrlProtocol::OnError 2 (Message CRC error)", true, "error"},
        {"Cannot process files if not idle.", false, "other"},
    };
    for (const StepCase& c : cases)
        EXPECT_STREQ(Cli::StepName(c.text, c.error), c.name) << c.text;
}

}  // namespace
