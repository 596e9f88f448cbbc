/*
 * Checks the output file against a real scratch folder: each call returns 0 or an errno value, a
 * reopened path loses its old content, and bytes arrive unchanged.
 */
#include "core/output_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string temp_dir() {
  char pattern[] = "/tmp/merivel_output_file_XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir ? dir : "";
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(OutputFile, ReplacesAnEarlierFileByteForByte) {
  const std::string dir = temp_dir();
  ASSERT_FALSE(dir.empty());
  const std::string path = dir + "/out.txt";
  {
    core::OutputFile first;
    ASSERT_EQ(first.open(path), 0);
    // Longer than the second content, so leftover bytes would show if open did not truncate.
    ASSERT_EQ(first.write("a much longer first content\n"), 0);
  }  // closed by the destructor
  core::OutputFile file;
  ASSERT_EQ(file.open(path), 0);
  EXPECT_EQ(file.write("line 1\n"), 0);
  EXPECT_EQ(file.write(std::string("\xce\x94 2\n")), 0);
  EXPECT_EQ(file.close(), 0);
  // Closing again is harmless and still reports 0.
  EXPECT_EQ(file.close(), 0);
  EXPECT_EQ(contents(path), "line 1\n\xce\x94 2\n");
  // rmdir removes only an empty folder, so the file goes first.
  std::remove(path.c_str());
  rmdir(dir.c_str());
}

TEST(OutputFile, EveryFailureIsTheSystemsErrorNumber) {
  const std::string dir = temp_dir();
  ASSERT_FALSE(dir.empty());
  core::OutputFile file;
  EXPECT_EQ(file.open(dir + "/missing/out.txt"), ENOENT);
  // The failed open left nothing to write to.
  EXPECT_EQ(file.write("x"), EBADF);
  EXPECT_EQ(file.open(dir), EISDIR);
  // Not every system has this device; the failure must show at the write, not only at close.
  if (access("/dev/full", W_OK) == 0) {
    core::OutputFile full;
    ASSERT_EQ(full.open("/dev/full"), 0);
    EXPECT_EQ(full.write("no room\n"), ENOSPC);
  }
  rmdir(dir.c_str());
}

}  // namespace
