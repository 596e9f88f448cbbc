#pragma once
// The launcher's contact with the operating system, in POSIX terms: where
// the running executable really lies, paths resolved the way the worker's
// interpreter resolves them, and the worker process itself.

#include <string>
#include <vector>

namespace launcher {

// posixpath.join(a, b): b alone when it is absolute, else a and b with one
// separator between them.
std::string join_path(const std::string& a, const std::string& b);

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

// Starts argv[0] with the arguments argv, in the folder cwd, with the
// environment and the standard streams inherited, no shell; waits for it
// and returns its exit status, or 128 + N when it was ended by signal N.
// SIGINT or SIGTERM arriving at the launcher during the wait do not end the
// launcher: the child gets two seconds to end (Ctrl-C has reached it too),
// is then killed, and the result is 128 + that signal's number.
// Throws std::system_error (errno) when the child cannot be started: no
// process, no change into cwd, or no exec of argv[0].
// SIGINT, SIGTERM and SIGCHLD stay blocked afterwards, so that a second
// Ctrl-C cannot cut short the exit with the status returned.
int run_process(const std::vector<std::string>& argv, const std::string& cwd);

}  // namespace launcher
