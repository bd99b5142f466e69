// Configuration pages and the form post that changes the settings.
#include "web/UnitDispatchConfig.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "capture/UnitNetInterfaces.h"
#include "common/Exceptions.h"
#include "common/UnitMisc.h"
#include "platform/Clock.h"
#include "platform/NetInterfaces.h"
#include "settings/UnitTrawlSettings.h"
#include "web/UnitDispatchWorkstations.h"

namespace {

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

constexpr const char* kPostPath = "/config/post.dws";
constexpr const char* kWorkstationPostPath = "/config/workstation.dws";

}  // namespace

std::string SelectedText(bool value) { return value ? "selected" : ""; }
std::string CheckedText(bool value) { return value ? "checked" : ""; }

TDispatchConfig::TDispatchConfig(TTrawlSettings& settings, platform::InterfaceSource& interfaces)
    : settings_(settings), interfaces_(interfaces) {}

std::string TDispatchConfig::ConfigFileName(const std::string& path) const {
  return CollapseSlashes(settings_.HomeDir() + path);
}

std::string TDispatchConfig::DispatchConfig(const TWebRequest& request, TWebResponse& response) {
  if (request.Path == kPostPath) return ApplyConfigPost(request, response);
  // Workstation names.
  if (request.Path == kWorkstationPostPath)
    return ApplyWorkstationRename(request, response, settings_.Database(), platform::DefaultClock());

  std::string page = ReadTextFile(ConfigFileName(request.Path));
  const std::string username = request.Param("username");
  // Every value that comes from outside the page (the connection string, the request,
  // interface names) is escaped where it enters the HTML.
  ReplaceAll(page, "%database%", HtmlEscape(settings_.Database()));
  if (page.find("%bindipaddr%") != std::string::npos)
    ReplaceAll(page, "%bindipaddr%", BuildBindAddressOptions());
  ReplaceAll(page, "%bindport%", std::to_string(settings_.BindPort.load()));
  if (page.find("%netinterfaces%") != std::string::npos)
    ReplaceAll(page, "%netinterfaces%", BuildNetInterfaceOptions());
  ReplaceAll(page, "%anonaccess%", BuildAnonAccessRadios());
  ReplaceAll(page, "%username%", HtmlEscape(username));
  ReplaceAll(page, "%dboldays%", std::to_string(settings_.DbOldDays.load()));
  ReplaceAll(page, "%dbolddelete%", CheckedText(settings_.DbOldDelete.load()));
  ReplaceAll(page, "%newedit%", username.empty() ? "New" : "Edit");
  // Name sources: one check box each.
  ReplaceAll(page, "%tlshostnames%", CheckedText(settings_.TlsHostNames.load() != 0));
  ReplaceAll(page, "%dnsanswernames%", CheckedText(settings_.DnsAnswerNames.load() != 0));
  ReplaceAll(page, "%workstationnames%", CheckedText(settings_.WorkstationNames.load() != 0));
  ReplaceAll(page, "%ipv6accounting%", CheckedText(settings_.Ipv6Accounting.load() != 0));
  if (page.find("%workstations%") != std::string::npos)
    ReplaceAll(page, "%workstations%", BuildWorkstationRows(settings_.Database(), platform::DefaultClock()));
  return page;
}

std::string TDispatchConfig::BuildBindAddressOptions() {
  const uint32_t bound = settings_.BindIpAddress.load();
  std::string html;
  html += "<option value=\"0.0.0.0\" " + SelectedText(bound == TextToIp("0.0.0.0")) +
          ">0.0.0.0 (default)</option>\r\n";
  html += "<option value=\"127.0.0.1\" " + SelectedText(bound == TextToIp("127.0.0.1")) +
          ">127.0.0.1 </option>\r\n";
  std::vector<std::string> addresses = interfaces_.LocalAddresses();
  std::stable_sort(addresses.begin(), addresses.end(), [](const std::string& a, const std::string& b) {
    return LowerCase(a) < LowerCase(b);
  });
  bool listed = bound == TextToIp("0.0.0.0") || bound == TextToIp("127.0.0.1");
  for (const auto& address : addresses) {
    bool selected = false;
    try {
      selected = bound == TextToIp(address);
    } catch (const EConvertError&) {
      // Not a dotted IPv4 text; shown, never selected.
    }
    listed = listed || selected;
    const std::string shown = HtmlEscape(address);
    html += "<option value=\"" + shown + "\" " + SelectedText(selected) + ">" + shown + "</option>\r\n";
  }
  // A stored address this machine does not have today (an adapter that is down) stays
  // the choice; else the browser would select the first option, and saving any other
  // field would silently rebind the site.
  if (!listed) {
    const std::string shown = IpToText(bound);
    html += "<option value=\"" + shown + "\" selected>" + shown + " (not present)</option>\r\n";
  }
  return html;
}

std::string TDispatchConfig::BuildNetInterfaceOptions() {
  const std::string configured = settings_.NetInterface();
  std::string html;
  bool listed = false;
  for (const auto& entry : GetNetInterfaces(interfaces_)) {
    listed = listed || entry.AdapterName == configured;
    html += "<option value=\"" + HtmlEscape(entry.AdapterName) + "\" " +
            SelectedText(entry.AdapterName == configured) + ">" + HtmlEscape(entry.Description) +
            " (" + HtmlEscape(entry.IpAddress) + ")</option>\r\n";
  }
  // As with the bind address: an interface that is absent today stays the choice.
  if (!listed && !configured.empty())
    html += "<option value=\"" + HtmlEscape(configured) + "\" selected>" + HtmlEscape(configured) +
            " (not present)</option>\r\n";
  return html;
}

std::string TDispatchConfig::BuildAnonAccessRadios() {
  const TAnonAccess level = settings_.AnonAccess.load();
  const bool reports = level == aaReports;
  const bool full = level == aaFullAccess;
  const bool none = !reports && !full;
  return "<input type=\"radio\" name=\"AnonAccess\" value=\"0\" " + CheckedText(none) +
         ">No Access<br>\r\n<input type=\"radio\" name=\"AnonAccess\" value=\"1\" " +
         CheckedText(reports) +
         ">Reports<br>\r\n<input type=\"radio\" name=\"AnonAccess\" value=\"2\" " +
         CheckedText(full) + ">Full Access\r\n";
}

std::string TDispatchConfig::ApplyConfigPost(const TWebRequest& request, TWebResponse& response) {
  response.Status = 302;
  response.Location = "/";
  if (!request.Param("cancel").empty()) return "";

  const std::string deleteUser = request.Param("deleteuser");
  if (!deleteUser.empty()) {
    std::lock_guard lock(postLock_);
    settings_.RemoveUser(deleteUser);
    response.Location = request.Referer;
    return "";
  }

  // Convert every value first and change the settings only when all of them read: a
  // form with one bad number must not leave half of its values active in the running
  // service without having been saved.
  std::vector<std::function<void()>> changes;
  for (const auto& param : request.Params) {
    const std::string name = LowerCase(param.first);
    const std::string value = request.Param(name);
    if (name == "ipaddress") {
      uint32_t address = TextToIp(value);
      changes.emplace_back([this, address] { settings_.BindIpAddress = address; });
    } else if (name == "port") {
      int32_t port = StrToInt(value);
      changes.emplace_back([this, port] { settings_.BindPort = port; });
    } else if (name == "netinterface") {
      changes.emplace_back([this, value] { settings_.SetNetInterface(value); });
    } else if (name == "database") {
      changes.emplace_back([this, value] { settings_.SetDatabase(value); });
    } else if (name == "anonaccess") {
      int32_t number = StrToInt(value);
      TAnonAccess level = number == 1 ? aaReports : number == 2 ? aaFullAccess : aaNoAccess;
      changes.emplace_back([this, level] { settings_.AnonAccess = level; });
    } else if (name == "dbolddays") {
      int32_t days = StrToInt(value);
      changes.emplace_back([this, days] { settings_.DbOldDays = days; });
    } else if (name == "updatedbold") {
      bool remove = !request.Param("DbOldDelete").empty();
      changes.emplace_back([this, remove] { settings_.DbOldDelete = remove; });
    } else if (name == "updatenames") {
      // Name sources: check boxes, sent only when ticked; "updatenames" comes with
      // every post of the page so that an unticked box turns its source off.
      const uint32_t tls = request.Param("TlsHostNames").empty() ? 0 : 1;
      const uint32_t dns = request.Param("DnsAnswerNames").empty() ? 0 : 1;
      const uint32_t ws = request.Param("WorkstationNames").empty() ? 0 : 1;
      changes.emplace_back([this, tls, dns, ws] {
        settings_.TlsHostNames = tls;
        settings_.DnsAnswerNames = dns;
        settings_.WorkstationNames = ws;
      });
    } else if (name == "updateipv6") {
      // A check box like the name sources: "updateipv6" comes with every post of the page.
      const uint32_t ipv6 = request.Param("Ipv6Accounting").empty() ? 0 : 1;
      changes.emplace_back([this, ipv6] { settings_.Ipv6Accounting = ipv6; });
    }
  }

  std::lock_guard lock(postLock_);
  for (auto& change : changes) change();
  // Save fills the defaults, writes the registry and runs OnChange (the service's
  // reload) on this thread, still inside the post lock.
  settings_.Save();
  return "";
}
