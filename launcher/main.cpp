/*
 * Passes the arguments after the program name to launcher::main and returns its status.
 */
#include "launcher/launcher.hpp"

int main(int argc, char** argv) { return launcher::main(std::vector<std::string>(argv + 1, argv + argc)); }
