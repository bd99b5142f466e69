// "trawlmeter /password": the administrator's password from the command line.
#include "web/PasswordCommand.h"

#include <ostream>

#include "common/Exceptions.h"
#include "platform/Registry.h"
#include "settings/UnitTrawlSettings.h"
#include "web/WebAuth.h"

int SetAdminPasswordCommand(platform::Registry& registry, bool interactive,
                            const std::function<std::optional<std::string>(const std::string&)>& readLine,
                            std::ostream& out, std::ostream& err) {
  // readLine gives nullopt at end of input, and an empty line is refused the same way; both return
  // 1 before the registry is touched, so the stored hash stays as it was.
  const auto password = readLine("New administrator password: ");
  if (!password || password->empty()) {
    err << "No password was given; nothing was changed." << std::endl;
    return 1;
  }
  if (interactive) {
    const auto again = readLine("The same password again: ");
    // A missing second line counts as a mismatch, so input that ends after the first answer never
    // stores an unconfirmed password.
    if (!again || *again != *password) {
      err << "The two passwords differ; nothing was changed." << std::endl;
      return 1;
    }
  }
  try {
    // The key is created before the write so that a fresh registry has somewhere to put the value;
    // an exception from either call or from hashing becomes one line on err and exit code 1.
    registry.CreateKey(kSettingsKey);
    registry.WriteValue(kSettingsKey, "AdminPasswordHash", HashAdminPassword(*password));
  } catch (const std::exception& e) {
    err << ExceptionText(e) << std::endl;
    return 1;
  }
  out << "The administrator password is set. Changes on the web site now need it; a running service "
         "applies it within seconds."
      << std::endl;
  return 0;
}
