// Reading a secret from the person at the terminal: the line is typed without echo
// when standard input is a terminal, and read as it comes from a pipe otherwise.
#pragma once

#include <optional>
#include <string>

namespace platform {

// Whether standard input is a terminal.
bool StdinIsTerminal();
// Shows the prompt on standard error (only at a terminal), reads one line from
// standard input with the echo switched off while it is typed, and gives it without
// its line end. Nothing at the end of input.
std::optional<std::string> ReadSecretLine(const std::string& prompt);

}  // namespace platform
