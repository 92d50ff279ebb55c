/*
 * Tests TFileBase: how it stores a directory with a trailing delimiter, its open flag and
 * encryption key, and its CheckDirectory probe. FileBaseTest gives each test its own temporary
 * folder, named from the process id and the test name so runs do not collide. Before removing the
 * folder it restores owner permissions, so a read-only subfolder cannot block cleanup.
 * CheckMessage turns the probe's exception into text, which lets each case compare error wording
 * directly.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "foundation/kovra_filebase.h"
#include "support/unprivileged.h"

using namespace kovra;
namespace fs = std::filesystem;

namespace {

std::string Cwd() { return fs::current_path().string() + "/"; }

class FileBaseTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kovra_filebase_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

// Returns the message of the Exception thrown, or "" when the directory passes.
std::string CheckMessage(const TFileBase& f) {
  try {
    f.CheckDirectory();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

}  // namespace

TEST_F(FileBaseTest, DirectoryDelimiterOpenFlagAndEmptyName) {
  TFileBase f;
  EXPECT_EQ(f.Directory(), Cwd());
  EXPECT_EQ(f.EncryptionKey(), 0);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_FALSE(f.Cancelled());

  struct Case {
    std::string set;
    std::string expected;
  };
  // The delimiter is added once. A path that already ends in "/" is not given a second one.
  const Case cases[] = {
      {dir_.string(), dir_.string() + "/"},
      {dir_.string() + "/", dir_.string() + "/"},
      {"relative/sub", "relative/sub/"},
      {"", Cwd()},  // not "/": an empty name is the current directory
  };
  for (const Case& c : cases) {
    f.SetDirectory(c.set);
    EXPECT_EQ(f.Directory(), c.expected) << "'" << c.set << "'";
  }

  f.SetDirectory(dir_.string());
  f.SetIsOpen(true);
  // While IsOpen is true, SetDirectory leaves the directory as it was.
  f.SetDirectory("/somewhere/else");
  EXPECT_EQ(f.Directory(), dir_.string() + "/") << "no change while open";
  f.SetIsOpen(false);
  f.SetDirectory("/somewhere/else");
  EXPECT_EQ(f.Directory(), "/somewhere/else/");

  // TFileBase stores the key as given, even a negative one, which both ciphers would refuse.
  f.SetEncryptionKey(-(int64_t(1) << 40));
  EXPECT_EQ(f.EncryptionKey(), -(int64_t(1) << 40));
}

TEST_F(FileBaseTest, CheckDirectory) {
  TFileBase f;
  f.SetDirectory(dir_.string());
  EXPECT_EQ(CheckMessage(f), "");
  // CheckDirectory leaves no probe file behind in the folder.
  EXPECT_TRUE(fs::is_empty(dir_)) << "the probe leaves nothing behind";

  f.SetDirectory((dir_ / "missing").string());
  EXPECT_EQ(CheckMessage(f), "Output directory does not exist");

  std::FILE* file = std::fopen((dir_ / "plain.txt").c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  f.SetDirectory((dir_ / "plain.txt").string());
  EXPECT_EQ(CheckMessage(f), "Output directory does not exist") << "a file is no directory";

  fs::create_directory(dir_ / "target");
  fs::create_directory_symlink(dir_ / "target", dir_ / "link");
  f.SetDirectory((dir_ / "link").string());
  EXPECT_EQ(CheckMessage(f), "") << "a link to a directory counts";
}

TEST_F(FileBaseTest, CheckDirectoryReadOnly) {
  // Without an unprivileged user the check is skipped, since a privileged process can write
  // regardless of mode bits.
  if (const std::string why = testsupport::UnprivilegedSkipReason(); !why.empty()) GTEST_SKIP() << why;
  const fs::path ro = dir_ / "ro";
  fs::create_directory(ro);
  fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  // AsUnprivileged runs the lambda and hands back its string. The expected message ends with the
  // folder name and its trailing delimiter.
  EXPECT_EQ(testsupport::AsUnprivileged(ro,
                                        [&] {
                                          TFileBase f;
                                          f.SetDirectory(ro.string());
                                          return CheckMessage(f);
                                        }),
            "Output directory is not writeable: " + ro.string() + "/")
      << "the folder is named";
  EXPECT_TRUE(fs::is_empty(ro));
}
