// Switch rules: "-" or "/", letter case ignored, table order decides.
#include "service/ProcessRoles.h"

#include <gtest/gtest.h>

namespace {

// Only ChooseRole is tested, so every role's Run is empty. "monitor" stands for no role chosen.
std::string Chosen(std::vector<std::string> args) {
  static const std::vector<TProcessRole> table = {
      {"svc", nullptr}, {"install", nullptr}, {"uninstall", nullptr},
      {"start", nullptr}, {"stop", nullptr}, {"reset", nullptr}};
  // The program name goes in first as argv[0], which HasSwitch skips. The insert has to come
  // before the data() pointers are taken, since it can move the strings.
  args.insert(args.begin(), "trawlmeter");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  const TProcessRole* role = ChooseRole(table, static_cast<int>(argv.size()), argv.data());
  return role ? role->Switch : "monitor";
}

TEST(ProcessRoles, SwitchesAndTheirOrder) {
  // "/starting" fails because the whole rest must equal the name, and "--svc" fails because its
  // rest is "-svc".
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"/start"}, "start"},
      {{"-START"}, "start"},
      {{"/StArT"}, "start"},
      {{"start"}, "monitor"},  // no "-" or "/": not a switch
      {{}, "monitor"},
      {{"/"}, "monitor"},
      {{"/starting"}, "monitor"},
      {{"/reset", "/start"}, "start"},  // the table's order, not the command line's
      {{"x", "-Stop", "y"}, "stop"},
      {{"/install", "/uninstall"}, "install"},
      {{"/uninstall", "/silent"}, "uninstall"},
      {{"/install", "/svc"}, "svc"},  // the service role then installs
      {{"--svc"}, "monitor"},
  };
  for (const auto& [args, expected] : cases) {
    std::string joined;
    // The joined arguments label a failure with the case that caused it.
    for (const auto& a : args) joined += a + " ";
    EXPECT_EQ(Chosen(args), expected) << joined;
  }
}

TEST(ProcessRoles, ArgumentsFollowingASwitch) {
  // "/tmp/a.pcap" stays an argument because of its second "/"; "-silent" ends the list, so "c" is
  // not returned. The name "REPLAY" checks that case is ignored.
  std::string raw[] = {"trawlmeter", "/replay", "/tmp/a.pcap", "b.pcap", "-silent", "c"};
  char* argv[6];
  for (int i = 0; i < 6; ++i) argv[i] = raw[i].data();
  EXPECT_EQ(SwitchArguments(6, argv, "REPLAY"), (std::vector<std::string>{"/tmp/a.pcap", "b.pcap"}));
  EXPECT_TRUE(SwitchArguments(6, argv, "svc").empty());
}

}  // namespace

TEST(ProcessRoles, HelpNamesEverySwitch) {
  for (const char* arg : {"/help", "-HELP", "-h", "/H"})
    EXPECT_TRUE(IsSwitch(arg, "help") || IsSwitch(arg, "h")) << arg;
  // Only the first "-" is stripped, so "--help" is matched by the name "-help".
  EXPECT_TRUE(IsSwitch("--help", "-help"));  // the process entry lists "-help" for it
  const std::string text = SwitchHelpText();
  // Each name only has to appear somewhere in the help text, as a substring.
  for (const char* name : {"/help", "/svc", "/install", "/uninstall", "/silent", "/start", "/stop", "/reset",
                           "/replay FILE", "/localnet", "/nodns", "TRAWLMETER_REGISTRY", "TRAWLMETER_HOME"})
    EXPECT_NE(text.find(name), std::string::npos) << name;
}
