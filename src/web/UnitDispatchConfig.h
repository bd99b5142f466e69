// The configuration pages: pages below "/config/" filled with the current settings,
// and "/config/post.dws", which applies a submitted form, saves the settings and lets
// the running service reload them.
#pragma once

#include <mutex>
#include <string>

#include "web/WebRequest.h"

class TTrawlSettings;
namespace platform {
class InterfaceSource;
}

class TDispatchConfig {
 public:
  // The page files are read from settings.HomeDir() + "config/...".
  TDispatchConfig(TTrawlSettings& settings, platform::InterfaceSource& interfaces);

  // The page body for an admitted request whose path begins with "/config/". May turn
  // the response into a redirect. Throws (EConvertError, ERegistryException) when a
  // post cannot be applied; the caller answers 500.
  std::string DispatchConfig(const TWebRequest& request, TWebResponse& response);

  // "/config/post.dws": redirect to "/", then cancel, delete a user (redirect to the
  // Referer) or apply the form and Save. Every value is converted before any is stored,
  // so a form with one bad value changes nothing. Returns the empty body.
  std::string ApplyConfigPost(const TWebRequest& request, TWebResponse& response);

  // "<option ...>" lines for 0.0.0.0, 127.0.0.1 and each address of the machine.
  std::string BuildBindAddressOptions();
  // One "<option ...>" line per network interface, the configured one selected.
  std::string BuildNetInterfaceOptions();
  // The three "AnonAccess" radio buttons, the current level checked.
  std::string BuildAnonAccessRadios();

  // The file a configuration path names: D + the path with doubled separators reduced.
  std::string ConfigFileName(const std::string& path) const;

 private:
  TTrawlSettings& settings_;
  platform::InterfaceSource& interfaces_;
  // Held from a post's first change to the end of Save and the reload it triggers, so
  // two posts never interleave.
  std::mutex postLock_;
};

// "selected" / "checked" for true, "" for false.
std::string SelectedText(bool value);
std::string CheckedText(bool value);
