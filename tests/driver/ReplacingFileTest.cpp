// A file that replaces another only when told: what is at the path stays until then, and is
// checked again when the time comes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "platform/ReplacingFile.h"

using Platform::CReplacingFile;

namespace {

// The start that lets an existing file be overwritten: the "earlier" text below begins with it and
// is replaced, while "notes\n" does not and is refused.
const std::string kReplaceable = "{\"format\":";

class ReplacingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    const fs::path folder =
        fs::temp_directory_path() / ("replacing-file-test-" + std::to_string(std::random_device()()));
    // create_directory returns false for a folder that already exists, so a clash of random names
    // ends the test before folder_ is set, and TearDown cannot delete a folder the test did not
    // make.
    ASSERT_TRUE(fs::create_directory(folder));
    folder_ = folder.u8string();
    path_ = (folder / "run.jsonl").u8string();
  }
  void TearDown() override { std::filesystem::remove_all(std::filesystem::u8path(folder_)); }

  // A set, because directory_iterator gives no fixed order; a new file left behind shows up as an
  // extra name.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(folder_)))
      names.insert(entry.path().filename().u8string());
    return names;
  }
  // A missing file reads as empty text, not as a failure.
  std::string Read() const {
    std::ifstream file(path_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // next step looks.
  void Put(const std::string& text) const { std::ofstream(path_) << text; }

  std::string folder_;
  std::string path_;
};

TEST_F(ReplacingFileTest, TheOldFileStaysUntilReplacedAndANewOneNeverToldGoes) {
  const std::string earlier = kReplaceable + "\"earlier\"}\n";
  Put(earlier);
  std::string error;
  {
    // Replace is never called in this block, so leaving it must remove the new file and keep the
    // old one.
    std::unique_ptr<CReplacingFile> file = CReplacingFile::Create(path_, kReplaceable, error);
    ASSERT_TRUE(file) << error;
    ASSERT_TRUE(file->Write("new\n", 4));
    EXPECT_EQ(Read(), earlier);
    EXPECT_EQ(Names().size(), 2u) << "the new file is beside the old one";
  }
  EXPECT_EQ(Read(), earlier);
  EXPECT_EQ(Names(), std::set<std::string>{"run.jsonl"});

  std::unique_ptr<CReplacingFile> file = CReplacingFile::Create(path_, kReplaceable, error);
  ASSERT_TRUE(file) << error;
  ASSERT_TRUE(file->Write("new\n", 4));
  ASSERT_TRUE(file->Replace(error)) << error;
  // Replace does not end writing: these 5 bytes follow the first 4, now in the file at path_.
  ASSERT_TRUE(file->Write("more\n", 5));
  EXPECT_TRUE(file->Replace(error)) << "a second time changes nothing";
  file.reset();
  EXPECT_EQ(Read(), "new\nmore\n");
  EXPECT_EQ(Names(), std::set<std::string>{"run.jsonl"});
}

TEST_F(ReplacingFileTest, WhatTookThePlaceMeanwhileIsCheckedAgainAndLeftAlone) {
  std::string error;
  std::unique_ptr<CReplacingFile> file = CReplacingFile::Create(path_, kReplaceable, error);
  ASSERT_TRUE(file) << error;
  // The path was empty at Create, so only the check inside Replace can notice this file.
  Put("notes\n");
  EXPECT_FALSE(file->Replace(error));
  EXPECT_EQ(error, "the file holds something else, which would be overwritten");
  file.reset();
  EXPECT_EQ(Read(), "notes\n");
  EXPECT_EQ(Names(), std::set<std::string>{"run.jsonl"});
}

}  // namespace
