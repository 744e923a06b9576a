// A file that replaces another only when told: what is at the path stays until then, and is
// checked again when the time comes.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/ReplacingFile.h"

using Platform::CReplacingFile;

namespace {

const std::string kReplaceable = "{\"format\":";

class ReplacingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/replacing-file-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    path_ = folder_ + "/run.jsonl";
  }
  void TearDown() override {
    for (const std::string& name : Names()) unlink((folder_ + "/" + name).c_str());
    rmdir(folder_.c_str());
  }

  std::set<std::string> Names() const {
    std::set<std::string> names;
    if (DIR* entries = opendir(folder_.c_str())) {
      while (const dirent* entry = readdir(entries))
        if (entry->d_name[0] != '.') names.insert(entry->d_name);
      closedir(entries);
    }
    return names;
  }
  std::string Read() const {
    std::ifstream file(path_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  void Put(const std::string& text) const { std::ofstream(path_) << text; }

  std::string folder_;
  std::string path_;
};

TEST_F(ReplacingFileTest, TheOldFileStaysUntilReplacedAndANewOneNeverToldGoes) {
  const std::string earlier = kReplaceable + "\"earlier\"}\n";
  Put(earlier);
  std::string error;
  {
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
  ASSERT_EQ(symlink("/nonexistent/elsewhere", path_.c_str()), 0);
  EXPECT_FALSE(file->Replace(error));
  EXPECT_EQ(error, "it is a symbolic link");
  char target[64] = {};
  EXPECT_GT(readlink(path_.c_str(), target, sizeof target - 1), 0) << "the link is still there";

  unlink(path_.c_str());
  Put("notes\n");
  EXPECT_FALSE(file->Replace(error));
  EXPECT_EQ(error, "the file holds something else, which would be overwritten");
  file.reset();
  EXPECT_EQ(Read(), "notes\n");
  EXPECT_EQ(Names(), std::set<std::string>{"run.jsonl"});
}

}  // namespace
