#include "core/output_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const std::string kEarlier = "the earlier file, longer than the new one\n";
const std::string kNew = "line 1\n\xce\x94 2\n";

// A folder of its own, removed with everything in it.
class Folder {
 public:
  Folder() {
    char pattern[] = "/tmp/merivel_output_file_XXXXXX";
    const char* dir = mkdtemp(pattern);
    path_ = dir ? dir : "";
  }
  ~Folder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, ignored);
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Every name in the folder, hidden ones included.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(path_)) out.insert(entry.path().filename().string());
    return out;
  }

 private:
  std::string path_;
};

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The file's identity: a file replaced is a new one, a file written in
// place keeps its number (and its other hard links see the new bytes).
ino_t inode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Runs `body` in a child process and returns what it exits with, or 128 and
// the signal that ended it.
int in_child(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// In a child: /proc is gone from its view of the system, as on a machine
// without it; the layer must then fall back to named temporary files.
bool hide_proc() {
  return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         umount2("/proc", MNT_DETACH) == 0 && access("/proc/self/fd", F_OK) != 0;
}

bool can_hide_proc() {
  return in_child([] { return hide_proc() ? 0 : 1; }) == 0;
}

// In a child: from here on folder permissions apply, also to root.
bool drop_privileges() { return geteuid() != 0 || (setgid(65534) == 0 && setuid(65534) == 0); }

void hand_to_unprivileged(const std::string& path) {
  if (geteuid() == 0) {
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  }
}

TEST(OutputFile, ReplacesAnEarlierFileWholeOnlyWhenCommitted) {
  const Folder dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir / "out.txt";
  put(path, kEarlier);
  const ino_t earlier = inode(path);
  const mode_t old_mask = umask(027);
  core::OutputFile file;
  ASSERT_EQ(file.open(path), 0);
  EXPECT_EQ(file.write("line 1\n"), 0);
  EXPECT_EQ(file.write("\xce\x94 2\n"), 0);
  EXPECT_EQ(contents(path), kEarlier);  // nothing seen before the commit
  EXPECT_EQ(file.commit(), 0);
  EXPECT_EQ(file.commit(), 0);
  umask(old_mask);
  EXPECT_EQ(contents(path), kNew);
  EXPECT_NE(inode(path), earlier);
  EXPECT_EQ(dir.names(), std::set<std::string>{"out.txt"});
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // 0666 under the umask
}

TEST(OutputFile, AnUncommittedFileLeavesTheEarlierOneAndNoTemporaryFile) {
  const Folder dir;
  const std::string path = dir / "out.txt";
  put(path, kEarlier);
  {
    core::OutputFile file;
    ASSERT_EQ(file.open(path), 0);
    ASSERT_EQ(file.write(kNew), 0);
  }  // gone without a commit, as after an error
  core::OutputFile file;
  ASSERT_EQ(file.open(path), 0);
  ASSERT_EQ(file.write(kNew), 0);
  file.discard();
  EXPECT_EQ(file.write("x"), EBADF);
  EXPECT_EQ(contents(path), kEarlier);
  EXPECT_EQ(dir.names(), std::set<std::string>{"out.txt"});
}

// How the child ends its write, and what that leaves: the exit code of the
// child (an error number, or 128 + the signal).
enum class End { file_size_limit, killed };

int write_and_end(const std::string& path, End end, bool without_proc) {
  return in_child([&] {
    if (without_proc && !hide_proc()) return 100;
    core::OutputFile file;
    if (file.open(path) != 0) return 101;
    if (end == End::killed) {
      file.write(std::string(100000, 'a'));
      raise(SIGKILL);
    }
    // As the interpreter does: a file-size limit then fails the write.
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    const int error = file.write(std::string(1000, 'a'));
    return error ? error : file.commit();
  });
}

TEST(OutputFile, AFailedOrKilledWriteLeavesTheEarlierFileWhole) {
  const bool named_too = can_hide_proc();
  for (const bool without_proc : {false, true}) {
    if (without_proc && !named_too) continue;
    for (const End end : {End::file_size_limit, End::killed}) {
      SCOPED_TRACE(std::string(without_proc ? "named" : "anonymous") +
                   (end == End::killed ? " temporary file, killed" : " temporary file, file-size limit"));
      const Folder dir;
      const std::string path = dir / "out.txt";
      put(path, kEarlier);
      EXPECT_EQ(write_and_end(path, end, without_proc), end == End::killed ? 128 + SIGKILL : EFBIG);
      EXPECT_EQ(contents(path), kEarlier);
      // Only a named temporary file can outlive its process.
      if (!(without_proc && end == End::killed)) {
        EXPECT_EQ(dir.names(), std::set<std::string>{"out.txt"});
      }
    }
  }
}

TEST(OutputFile, WithoutProcANamedTemporaryFileReplacesTheTarget) {
  if (!can_hide_proc()) GTEST_SKIP() << "needs a mount namespace of its own";
  const Folder dir;
  const std::string path = dir / "out.txt";
  put(path, kEarlier);
  EXPECT_EQ(in_child([&] {
              if (!hide_proc()) return 100;
              core::OutputFile file;
              if (const int e = file.open(path)) return e;
              // Hidden, beside the target, until the commit.
              int hidden = 0;
              for (const auto& entry : fs::directory_iterator(dir.path())) {
                hidden += entry.path().filename().string().rfind(".out.txt.", 0) == 0;
              }
              if (hidden != 1) return 102;
              if (const int e = file.write(kNew)) return e;
              if (contents(path) != kEarlier) return 101;
              return file.commit();
            }),
            0);
  EXPECT_EQ(contents(path), kNew);
  EXPECT_EQ(dir.names(), std::set<std::string>{"out.txt"});
}

TEST(OutputFile, ALinkKeepsItsLinkAndTheFileItEndsInIsReplaced) {
  const Folder dir;
  fs::create_directory(dir / "real");
  put(dir / "real/out.txt", kEarlier);
  // A chain of two links, one relative and one absolute, and a dangling one.
  ASSERT_EQ(symlink("real/out.txt", (dir / "middle").c_str()), 0);
  ASSERT_EQ(symlink((dir / "middle").c_str(), (dir / "out.txt").c_str()), 0);
  ASSERT_EQ(symlink("real/new.txt", (dir / "dangling").c_str()), 0);
  const ino_t earlier = inode(dir / "real/out.txt");
  using Chain = std::pair<const char*, const char*>;  // the link and the file it ends in
  for (const auto& [name, end] : {Chain{"out.txt", "real/out.txt"}, Chain{"dangling", "real/new.txt"}}) {
    SCOPED_TRACE(name);
    const bool existed = fs::exists(dir / end);
    core::OutputFile file;
    ASSERT_EQ(file.open(dir / name), 0);
    ASSERT_EQ(file.write(kNew), 0);
    // Until the commit the end of the chain is as it was, or still missing.
    EXPECT_EQ(fs::exists(dir / end), existed);
    if (existed) {
      EXPECT_EQ(contents(dir / end), kEarlier);
    }
    ASSERT_EQ(file.commit(), 0);
  }
  EXPECT_TRUE(fs::is_symlink(dir / "out.txt") && fs::is_symlink(dir / "middle") && fs::is_symlink(dir / "dangling"));
  EXPECT_EQ(contents(dir / "real/out.txt"), kNew);
  EXPECT_NE(inode(dir / "real/out.txt"), earlier);
  EXPECT_EQ(contents(dir / "real/new.txt"), kNew);
  EXPECT_EQ(dir.names(), (std::set<std::string>{"dangling", "middle", "out.txt", "real"}));
}

TEST(OutputFile, WhatIsNotARegularFileIsWrittenDirectly) {
  const Folder dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  core::OutputFile file;
  ASSERT_EQ(file.open(fifo), 0);
  ASSERT_EQ(file.write("through\n"), 0);
  ASSERT_EQ(file.commit(), 0);
  char got[16] = {};
  EXPECT_EQ(read(reader, got, sizeof got), 8);
  EXPECT_EQ(std::string(got), "through\n");
  close(reader);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(dir.names(), std::set<std::string>{"fifo"});

  if (access("/dev/full", W_OK) == 0) {
    // Also at the end of a link.
    ASSERT_EQ(symlink("/dev/full", (dir / "full").c_str()), 0);
    core::OutputFile full;
    ASSERT_EQ(full.open(dir / "full"), 0);
    EXPECT_EQ(full.write("no room\n"), ENOSPC);
  }
}

TEST(OutputFile, EveryFailureIsTheSystemsErrorNumberAsInPlace) {
  const Folder dir;
  core::OutputFile file;
  EXPECT_EQ(file.open(dir / "missing/out.txt"), ENOENT);
  EXPECT_EQ(file.write("x"), EBADF);
  EXPECT_EQ(file.open(dir.path()), EISDIR);
  fs::create_directory(dir / "out.txt");
  EXPECT_EQ(file.open(dir / "out.txt"), EISDIR);
  put(dir / "a_file", "");
  EXPECT_EQ(file.open(dir / "a_file/out.txt"), ENOTDIR);
  ASSERT_EQ(symlink("loop", (dir / "loop").c_str()), 0);
  EXPECT_EQ(file.open(dir / "loop"), ELOOP);
  EXPECT_EQ(dir.names(), (std::set<std::string>{"a_file", "loop", "out.txt"}));
}

// Permission cases, in a child without the privilege to ignore them.
int write_unprivileged(const std::string& path) {
  return in_child([&] {
    if (!drop_privileges()) return 100;
    core::OutputFile file;
    if (const int e = file.open(path)) return e;
    const int e = file.write(kNew);
    return e ? e : file.commit();
  });
}

TEST(OutputFile, AFolderThatTakesNoNewFilesStillHasAWritableFileWrittenInPlace) {
  const Folder dir;
  hand_to_unprivileged(dir.path());
  const std::string writable = dir / "writable.txt", locked = dir / "locked.txt";
  for (const std::string& p : {writable, locked}) {
    put(p, kEarlier);
    hand_to_unprivileged(p);
  }
  ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
  // A write-protected file refuses also where its folder would take a
  // temporary file.
  EXPECT_EQ(write_unprivileged(locked), EACCES);
  EXPECT_EQ(contents(locked), kEarlier);

  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  const ino_t earlier = inode(writable);
  EXPECT_EQ(write_unprivileged(writable), 0);
  EXPECT_EQ(inode(writable), earlier);  // written in place
  EXPECT_EQ(contents(writable), kNew);
  EXPECT_EQ(write_unprivileged(locked), EACCES);
  EXPECT_EQ(contents(locked), kEarlier);
  EXPECT_EQ(write_unprivileged(dir / "new.txt"), EACCES);
  EXPECT_EQ(dir.names(), (std::set<std::string>{"locked.txt", "writable.txt"}));
}

TEST(OutputFile, UniqueFilesAreNewEmptyAndOfTheirOwnName) {
  const Folder dir;
  std::string first, second;
  ASSERT_EQ(core::create_unique_file(dir.path(), "pointing_analysis_azel.", ".png", first), 0);
  ASSERT_EQ(core::create_unique_file(dir.path() + "/", "pointing_analysis_azel.", ".png", second), 0);
  EXPECT_NE(first, second);
  for (const std::string& p : {first, second}) {
    EXPECT_EQ(p.rfind(dir / "pointing_analysis_azel.", 0), 0u) << p;
    EXPECT_EQ(p.size(), (dir / "pointing_analysis_azel.").size() + 8 + 4) << p;
    EXPECT_EQ(p.substr(p.size() - 4), ".png");
    EXPECT_TRUE(fs::is_regular_file(p) && fs::file_size(p) == 0);
  }
  std::string failed;
  EXPECT_EQ(core::create_unique_file(dir / "missing", "x.", ".png", failed), ENOENT);
  EXPECT_EQ(failed.rfind(dir / "missing/x.", 0), 0u);
}

}  // namespace
