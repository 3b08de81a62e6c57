// Prints the bridge script the window injects into its page.
#include <cstdio>

#include "shell/bridge_script.hpp"

int main() { return std::fputs(corvane::shell::bridge_script(), stdout) < 0 ? 1 : 0; }
