// The launcher's pure parts: the evaluation argument checks and the path
// resolution, which must give what the interpreter's os.path.realpath gives
// (the expected texts below were printed by CPython 3.11 for the same tree).
#include "launcher/launcher.hpp"
#include "launcher/posix.hpp"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// Gives an empty string when getcwd fails.
std::string current_folder() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

struct Refusal {
  Args args;
  const char* message;
};

class EvaluationRefusal : public ::testing::TestWithParam<Refusal> {};

// FAIL() records the failure and returns, so it does not land in the catch below. An exception of
// another type passes through and fails the test as well.
TEST_P(EvaluationRefusal, NamesTheFirstFailedCheck) {
  try {
    launcher::_evaluation_arguments(GetParam().args);
    FAIL() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), GetParam().message);
  }
}

// The checks run in a fixed order: a repeated --external wins over an
// unknown option, which wins over a wrong number of paths.
INSTANTIATE_TEST_SUITE_P(
    Checks, EvaluationRefusal,
    ::testing::Values(Refusal{{}, "Evaluation requires DATA COEFFICIENTS [SETTINGS]"},
                      Refusal{{"d"}, "Evaluation requires DATA COEFFICIENTS [SETTINGS]"},
                      Refusal{{"d", "c", "s", "x"}, "Evaluation requires DATA COEFFICIENTS [SETTINGS]"},
                      Refusal{{"d", "--external"}, "Evaluation requires DATA COEFFICIENTS [SETTINGS]"},
                      Refusal{{"d", "c", "--external", "--external"}, "Duplicate --external option"},
                      Refusal{{"--help", "--external", "--external"}, "Duplicate --external option"},
                      Refusal{{"d", "c", "--help"}, "Unknown evaluation option"},
                      Refusal{{"--help"}, "Unknown evaluation option"},
                      Refusal{{"d", "c", "--EXTERNAL"}, "Unknown evaluation option"},
                      Refusal{{"d", "c", "--"}, "Unknown evaluation option"},
                      Refusal{{"d", "c", "--evaluate"}, "Unknown evaluation option"}));

// The option may stand anywhere and is moved behind the paths, which keep their own order.
TEST(EvaluationArguments, ExternalGoesLastWhereverItStood) {
  EXPECT_EQ(launcher::_evaluation_arguments({"/d", "--external", "/c"}), (Args{"/d", "/c", "--external"}));
  EXPECT_EQ(launcher::_evaluation_arguments({"--external", "/d", "/c", "/s"}), (Args{"/d", "/c", "/s", "--external"}));
  EXPECT_EQ(launcher::_evaluation_arguments({"/d", "/c"}), (Args{"/d", "/c"}));
}

// Only words with two dashes are treated as options, so "-h" and "-" become files under the
// working directory, and "./c.txt" loses its dot.
TEST(EvaluationArguments, SingleDashWordsArePathsMadeAbsolute) {
  const std::string cwd = current_folder();
  EXPECT_EQ(launcher::_evaluation_arguments({"-h", "./c.txt", "-"}), (Args{cwd + "/-h", cwd + "/c.txt", cwd + "/-"}));
}

// A scratch tree of folders, files and links; the working directory is
// moved into it for the relative cases and moved back afterwards.
class Resolve : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/merivel-resolve-XXXXXX";
    // mkdtemp replaces the X's in the array itself, so pattern then holds the real name.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    char real[PATH_MAX];
    // Where /tmp is itself a link, resolved paths would not start with the name as created. Taking
    // the real path lets the tests compare against root_ plus a suffix.
    ASSERT_NE(::realpath(pattern, real), nullptr);
    root_ = real;
    saved_cwd_ = current_folder();
    // mkdir makes one level at a time, so parents come first.
    folder("deep");
    folder("deep/real");
    folder("deep/real/sub");
    std::ofstream(root_ + "/file.txt") << "x";
    // A relative target counts from the folder that holds the link: "real/sub" in deep means
    // deep/real/sub, and ".." in deep/real means deep. "loop" points at itself, while a and b
    // point at each other.
    link("deep/real", "link");
    link("link", "chain");
    link("real/sub", "deep/rel");
    link(root_ + "/deep", "abs");
    link("nowhere", "dangling");
    link("loop", "loop");
    link("b", "a");
    link("a", "b");
    link("..", "deep/real/up");
    ASSERT_EQ(::chdir(root_.c_str()), 0);
  }

  void TearDown() override {
    // Leave the tree before it is removed, and give later tests the directory they started in.
    ASSERT_EQ(::chdir(saved_cwd_.c_str()), 0);
    const std::string command = "rm -rf '" + root_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  // ASSERT_* returns from the function it stands in, so the helpers must return void; a failure
  // here does not stop SetUp by itself.
  void folder(const std::string& name) { ASSERT_EQ(::mkdir((root_ + "/" + name).c_str(), 0755), 0); }
  void link(const std::string& target, const std::string& name) {
    ASSERT_EQ(::symlink(target.c_str(), (root_ + "/" + name).c_str()), 0);
  }

  std::string root_;
  std::string saved_cwd_;
};

struct ResolveCase {
  const char* path;      // relative to the scratch root; "/" prefix: from the root
  const char* expected;  // relative to the scratch root
};

TEST_F(Resolve, AgreesWithRealpathOnAbsolutePaths) {
  // Links are followed from left to right before the next part is applied. In "/deep/real/up/up/z"
  // the first up leads to deep, where no second up exists, so the rest is kept as written. A link
  // cycle stays as spelled, with the remaining parts appended.
  const ResolveCase cases[] = {
      {"", ""},
      {"/deep/real", "/deep/real"},
      {"/deep/real/", "/deep/real"},
      {"/deep//real/./sub", "/deep/real/sub"},
      {"/missing/tail/file.ini", "/missing/tail/file.ini"},
      {"/deep/../file.txt", "/file.txt"},
      {"/link/sub", "/deep/real/sub"},
      {"/chain/sub/x.ini", "/deep/real/sub/x.ini"},
      // ".." after a link leaves the link's target, not the link's folder
      {"/link/../x", "/deep/x"},
      {"/deep/rel/../y", "/deep/real/y"},
      {"/abs/real", "/deep/real"},
      {"/deep/real/up/real/sub", "/deep/real/sub"},
      {"/deep/real/up/up/z", "/deep/up/z"},
      {"/dangling", "/nowhere"},
      {"/dangling/more", "/nowhere/more"},
      {"/file.txt/../w", "/w"},
      {"/loop", "/loop"},
      {"/loop/x", "/loop/x"},
      {"/a/x", "/a/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launcher::resolve(root_ + c.path), root_ + c.expected) << c.path;
  }
}

// Links name0 -> name1 -> ... -> name<length>, and name<length> -> last;
// absolute targets when absolute is set.
struct Chain {
  const char* name;
  bool absolute;
  const char* last;
  const char* path;      // relative to the scratch root
  const char* expected;  // relative to the scratch root
};

// Far longer than any call stack would take one frame per link.
constexpr int kChainLength = 20000;

TEST_F(Resolve, LongChainsOfLinksResolveToTheirEnd) {
  const Chain chains[] = {
      {"r", false, "deep/real", "/r0/sub/x.ini", "/deep/real/sub/x.ini"},
      {"a", true, "nowhere", "/a0", "/nowhere"},
      // The loop at the end leaves the rest unresolved, as a short loop does.
      {"p", false, "loop", "/p0/x", "/loop/x"},
  };
  for (const auto& c : chains) {
    const std::string prefix = c.absolute ? root_ + "/" + c.name : c.name;
    for (int i = 0; i < kChainLength; ++i) {
      link(prefix + std::to_string(i + 1), c.name + std::to_string(i));
    }
    link(c.absolute ? root_ + "/" + c.last : c.last, c.name + std::to_string(kChainLength));
    EXPECT_EQ(launcher::resolve(root_ + c.path), root_ + c.expected) << c.name;
  }
}

TEST_F(Resolve, RelativePathsStartAtTheWorkingDirectory) {
  // Three levels below the root, so "../../.." is the root itself. TearDown still returns to the
  // directory saved before the test.
  ASSERT_EQ(::chdir((root_ + "/deep/real/sub").c_str()), 0);
  // In "../../../loop/.." the unresolvable loop is kept as a name, and the ".." then removes it
  // again.
  const ResolveCase cases[] = {
      {"", "/deep/real/sub"},
      {".", "/deep/real/sub"},
      {"settings.ini", "/deep/real/sub/settings.ini"},
      {"../../../link/x", "/deep/real/x"},
      {"../../..", ""},
      {"../../../link/../x", "/deep/x"},
      {"../../../loop/..", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launcher::resolve(c.path), root_ + c.expected) << c.path;
  }
}

// ".." cannot climb above the top, and even exactly two leading slashes, which POSIX lets a system
// treat specially, become one.
TEST(ResolveRoot, StaysAtTheTopAndFoldsSlashes) {
  EXPECT_EQ(launcher::resolve("/"), "/");
  EXPECT_EQ(launcher::resolve("/.."), "/");
  EXPECT_EQ(launcher::resolve("//"), "/");
  EXPECT_EQ(launcher::resolve("///merivel-missing//x/"), "/merivel-missing/x");
}

// An absolute second part replaces the first, and an empty first part adds no slash.
TEST(JoinPath, FollowsPosixpathJoin) {
  EXPECT_EQ(launcher::join_path("/opt/m", "runtime"), "/opt/m/runtime");
  EXPECT_EQ(launcher::join_path("/", "runtime"), "/runtime");
  EXPECT_EQ(launcher::join_path("", "x"), "x");
  EXPECT_EQ(launcher::join_path("/a", "/b"), "/b");
}

TEST(WorkerCommand, ElementsInTheirPlaces) {
  const Args command = launcher::worker_command("/opt/my merivel", {"--evaluate", "/d", "/c"});
  // The interpreter, four flags, the code, the folder and three arguments make ten. The space in
  // the folder stays inside its element, unquoted.
  ASSERT_EQ(command.size(), 10u);
  EXPECT_EQ(command[0], "/opt/my merivel/runtime/python");
  // -I isolates the interpreter from the environment and user packages, -S skips the site module
  // and -B writes no bytecode. -c must come last, since the code follows it and the rest becomes
  // the program's arguments.
  EXPECT_EQ((Args(command.begin() + 1, command.begin() + 5)), (Args{"-I", "-S", "-B", "-c"}));
  EXPECT_EQ(command[5], launcher::WORKER_CODE);
  EXPECT_EQ((Args(command.begin() + 6, command.end())), (Args{"/opt/my merivel", "--evaluate", "/d", "/c"}));
  EXPECT_EQ(launcher::worker_command("/", {})[0], "/runtime/python");
}

}  // namespace
