#pragma once
// Merivel200, the console program: checks its command line, prints the
// start line, and runs the worker in the installation's interpreter,
// ending with the worker's exit status.

#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// Run by the worker's interpreter as its -c program, one statement per
// line: the installation root (argv[1]) goes first on the module search
// path, quorlin is imported from it, and its main's result for the worker
// argument list (argv[2:]) becomes the interpreter's exit status.
inline constexpr std::string_view WORKER_CODE =
    "import pathlib\n"
    "import sys\n"
    "root = pathlib.Path(sys.argv[1]).resolve()\n"
    "sys.path.insert(0, str(root))\n"
    "import quorlin\n"
    "sys.exit(quorlin.main(sys.argv[2:]))";

// The evaluation part of the worker argument list for the arguments after
// "--evaluate": the DATA, COEFFICIENTS and optional SETTINGS paths made
// absolute, then "--external" when it was given anywhere. Throws
// std::invalid_argument with the user's message for a list it refuses, and
// std::system_error when a relative path cannot be made absolute.
std::vector<std::string> _evaluation_arguments(const std::vector<std::string>& argv);

// The worker command line for the installation root and the worker
// argument list.
std::vector<std::string> worker_command(const std::string& root, const std::vector<std::string>& settings);

// The whole program for the arguments after the program name; returns its
// exit status.
int main(const std::vector<std::string>& args);

}  // namespace launcher
