/*
 * Checks the arguments, builds the worker's command line and hands it to run_process, whose result
 * becomes the exit status. Arguments are judged before the start line is printed, so a refused
 * list puts nothing on stdout and ends with 1. A std::system_error from resolving the paths or
 * starting the worker ends with 5.
 */
#include "launcher/launcher.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "core/pyformat.hpp"
#include "launcher/posix.hpp"

#ifndef MERIVEL_VERSION
#error "MERIVEL_VERSION must name the product version"
#endif

namespace launcher {
namespace {

// The usage lines and the evaluation label name the program as users of
// the product know it, on every platform.
constexpr const char* FITTING_USAGE = "Usage: Merivel200.exe [settings.ini]";
constexpr const char* EVALUATION_USAGE = "Usage: Merivel200.exe --evaluate DATA COEFFICIENTS [SETTINGS] [--external]";
constexpr const char* EXTERNAL = "--external";

void error_line(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// The interpreter's text of an OSError that carries only its number.
std::string os_error_text(const std::system_error& e) {
  return core::format("[Errno {0}] {1}", e.code().value(), e.code().message());
}

int startup_error(const std::system_error& e) {
  error_line(core::format("MERIVEL STARTUP ERROR: {0}", os_error_text(e)));
  return 5;
}

bool is_option(const std::string& arg) { return arg.compare(0, 2, "--") == 0; }

}  // namespace

std::vector<std::string> _evaluation_arguments(const std::vector<std::string>& argv) {
  const auto externals = std::count(argv.begin(), argv.end(), EXTERNAL);
  if (externals > 1) throw std::invalid_argument("Duplicate --external option");
  for (const std::string& arg : argv) {
    if (is_option(arg) && arg != EXTERNAL) throw std::invalid_argument("Unknown evaluation option");
  }
  std::vector<std::string> paths;
  for (const std::string& arg : argv) {
    if (arg != EXTERNAL) paths.push_back(arg);
  }
  if (paths.size() != 2 && paths.size() != 3) {
    throw std::invalid_argument("Evaluation requires DATA COEFFICIENTS [SETTINGS]");
  }
  std::vector<std::string> out;
  // The worker runs with the installation folder as its working directory, so a relative path must
  // be fixed against the user's here.
  for (const std::string& p : paths) out.push_back(resolve(p));
  if (externals == 1) out.push_back(EXTERNAL);
  return out;
}

std::vector<std::string> worker_command(const std::string& root, const std::vector<std::string>& settings) {
  // After -c Python's sys.argv[0] is "-c", so root arrives as argv[1] and the settings from
  // argv[2] on, as WORKER_CODE reads them.
  std::vector<std::string> command{
      join_path(join_path(root, "runtime"), "python"), "-I", "-S", "-B", "-c", std::string(WORKER_CODE), root};
  command.insert(command.end(), settings.begin(), settings.end());
  return command;
}

int main(const std::vector<std::string>& args) {
  // Comes before any output: it fills closed standard streams and records the SIGPIPE disposition,
  // which run_process needs to restore it in the worker.
  const StartState start = prepare_process();
  const bool evaluating = !args.empty() && args[0] == "--evaluate";
  std::vector<std::string> settings;
  if (evaluating) {
    try {
      settings = _evaluation_arguments(std::vector<std::string>(args.begin() + 1, args.end()));
    } catch (const std::invalid_argument& e) {
      error_line(e.what());
      error_line(EVALUATION_USAGE);
      return 1;
    } catch (const std::system_error& e) {
      return startup_error(e);
    }
    // Kept out of the check, which would refuse it as an unknown option, the flag returns in front
    // for the worker.
    settings.insert(settings.begin(), "--evaluate");
  } else if (args.size() > 1) {
    error_line(FITTING_USAGE);
    return 1;
  }

  std::fputs(core::format("Merivel {0} - Starting...\n", MERIVEL_VERSION).c_str(), stdout);
  // Flushed before the worker starts, so the line precedes the worker's output even when stdout is
  // a buffered file or pipe.
  std::fflush(stdout);

  try {
    const std::string root = executable_folder();
    if (!evaluating) settings = {args.empty() ? join_path(root, "settings.ini") : resolve(args[0])};
    return run_process(worker_command(root, settings), root, start);
  } catch (const std::system_error& e) {
    return startup_error(e);
  }
}

}  // namespace launcher
