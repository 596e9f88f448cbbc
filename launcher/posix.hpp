#pragma once
// The launcher's contact with the operating system, in POSIX terms: where
// the running executable really lies, paths resolved the way the worker's
// interpreter resolves them, and the worker process itself.

#include <string>
#include <vector>

#include "core/posix_path.hpp"

namespace launcher {

// posixpath.join, as the worker's interpreter joins paths.
using core::join_path;

// os.path.realpath(path), which Path.resolve() is on this platform: made
// absolute against the working directory, every symbolic link on the way
// resolved, "." and ".." taken out; a component that does not exist (or is
// not a folder) is kept as it stands, and a link loop leaves the rest of
// the path unresolved. Throws std::system_error (errno) when a relative
// path needs a working directory that no longer exists.
std::string resolve(const std::string& path);

// The folder that holds the running executable, taken from its real path
// (links resolved by the kernel). Throws std::system_error when the system
// does not tell.
std::string executable_folder();

// What the launcher changed of the process it was started as, for the
// worker to get back what it inherited.
struct StartState {
  // SIGPIPE was at its default action, which the launcher turned into
  // "ignore" and the worker gets back.
  bool pipe_signal_default = false;
};

// The first thing the launcher does, before it writes anything: any of the
// standard streams closed at start is opened onto /dev/null, so that no
// file of the launcher's or the worker's takes its number and the worker
// starts with all three; SIGPIPE at its default is ignored, so that the
// start line written into a closed pipe fails as a write (EPIPE) instead of
// ending the launcher.
StartState prepare_process();

// Starts argv[0] with the arguments argv, in the folder cwd, with the
// environment and the standard streams inherited, no shell; waits for it
// and returns its exit status, or 128 + N when it was ended by signal N.
// SIGINT, SIGTERM and SIGHUP arriving at the launcher during the wait are
// passed on to the child at once (except the terminal's interrupt key,
// which has reached the child already); the child gets two seconds to end,
// is then killed, and the result is 128 + that signal's number. A signal
// of the three that was ignored when the launcher started is left ignored,
// in the launcher and in the child. The child starts with the signal mask
// the launcher was given, less the signals it watches, and the SIGPIPE
// action of start; the kernel kills it when the launcher ends, however the
// launcher ends.
// Throws std::system_error (errno) when the child cannot be started: no
// process, no change into cwd, or no exec of argv[0].
// The watched signals stay blocked afterwards, so that a second Ctrl-C
// cannot cut short the exit with the status returned.
int run_process(const std::vector<std::string>& argv, const std::string& cwd, const StartState& start);

}  // namespace launcher
