// A symbolic link that takes the old file's place while the new one is written is left alone:
// the new file never goes through it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/ReplacingFile.h"

namespace {

TEST(ReplacingFileLinkTest, ALinkThatTookThePlaceMeanwhileIsLeftAlone) {
  char folder[] = "/tmp/replacing-file-link-test-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/run.jsonl";
  std::string error;
  std::unique_ptr<Platform::CReplacingFile> file = Platform::CReplacingFile::Create(path, "{\"format\":", error);
  ASSERT_TRUE(file) << error;
  ASSERT_EQ(symlink("/nonexistent/elsewhere", path.c_str()), 0);
  EXPECT_FALSE(file->Replace(error));
  EXPECT_EQ(error, "it is a symbolic link");
  file.reset();
  char target[64] = {};
  EXPECT_GT(readlink(path.c_str(), target, sizeof target - 1), 0) << "the link is still there";
  unlink(path.c_str());
  EXPECT_EQ(rmdir(folder), 0) << "nothing else was left in the folder";
}

}  // namespace
