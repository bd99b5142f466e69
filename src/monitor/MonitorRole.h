// The role of the executable started without a switch: the service monitor window, or,
// where there is no display or no Qt, the same facts printed on standard output.
#pragma once

// Runs the monitor until its window is closed; returns the process's exit code.
int RunMonitor(int argc, char** argv);
