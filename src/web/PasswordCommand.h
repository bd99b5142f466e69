// The command line's way to set the administrator's password ("trawlmeter /password"):
// asks for it (twice at a terminal), stores only its hash in the settings, and lets
// the running service pick it up on its own.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

namespace platform {
class Registry;
}

// readLine(prompt) gives one line, or nothing at the end of input; interactive says
// whether it is a person at a terminal (then the password is asked twice). Returns the
// process's exit code: 0 when stored, 1 when nothing was changed (message on err).
int SetAdminPasswordCommand(platform::Registry& registry, bool interactive,
                            const std::function<std::optional<std::string>(const std::string&)>& readLine,
                            std::ostream& out, std::ostream& err);
