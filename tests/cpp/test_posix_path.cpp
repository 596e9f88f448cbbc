// Path helpers shared by the launcher and the output files: split as the
// interpreter's posixpath.split splits (the pairs below are its own), and
// link texts longer than any first guess at their size.
#include "core/posix_path.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include <unistd.h>

namespace {

using Split = std::pair<std::string, std::string>;

TEST(SplitPath, FollowsPosixpathSplit) {
  const std::pair<const char*, Split> cases[] = {
      {"a/b", {"a", "b"}}, {"/b", {"/", "b"}}, {"b", {"", "b"}}, {"a//b", {"a", "b"}},     {"//b", {"//", "b"}},
      {"a/", {"a", ""}},   {"/", {"/", ""}},   {"", {"", ""}},   {"/x/y//", {"/x/y", ""}},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(core::split_path(path), expected) << path;
}

TEST(ReadLink, TheWholeTargetHoweverLongOrTheErrorNumber) {
  char pattern[] = "/tmp/merivel-posix-path-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  std::string target;
  for (const std::size_t length : {1u, 255u, 256u, 257u, 4000u}) {
    const std::string text = std::string(length - 1, 'x') + "/";
    const std::string link = root + "/link" + std::to_string(length);
    ASSERT_EQ(::symlink(text.c_str(), link.c_str()), 0);
    EXPECT_EQ(core::read_link(link, target), 0);
    EXPECT_EQ(target, text);
  }
  target = "unchanged";
  EXPECT_EQ(core::read_link(root, target), EINVAL);
  EXPECT_EQ(core::read_link(root + "/missing", target), ENOENT);
  EXPECT_EQ(target, "unchanged");
  const std::string command = "rm -rf '" + root + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
