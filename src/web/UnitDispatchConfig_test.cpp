// Configuration pages: placeholders, option lists and the form post, called directly
// with a memory registry and a fixed interface list.
#include "web/UnitDispatchConfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/Exceptions.h"
#include "common/UnitMisc.h"
#include "platform/NetInterfaces.h"
#include "platform/Registry.h"
#include "settings/UnitTrawlSettings.h"

namespace {

// A memory registry that counts the writes, so a test sees how often Save ran.
class CountingRegistry final : public platform::Registry {
 public:
  bool KeyExists(const std::string& key) override { return inner.KeyExists(key); }
  void CreateKey(const std::string& key) override { inner.CreateKey(key); }
  void DeleteKey(const std::string& key) override { inner.DeleteKey(key); }
  std::optional<platform::RegistryValue> ReadValue(const std::string& key, const std::string& name) override {
    return inner.ReadValue(key, name);
  }
  // Only WriteValues is counted, so the tests treat one call as one Save; every override hands the
  // work on to inner.
  void WriteValues(const std::string& key,
                   const std::vector<std::pair<std::string, platform::RegistryValue>>& values) override {
    ++writes;
    inner.WriteValues(key, values);
  }
  void DeleteValue(const std::string& key, const std::string& name) override { inner.DeleteValue(key, name); }

  // inner holds all the data; this class only adds the count.
  platform::MemoryRegistry inner;
  int writes = 0;
};

platform::InterfaceInfo Iface(const std::string& name, const std::string& description, const std::string& ip) {
  platform::InterfaceInfo info;
  info.Name = name;
  info.Description = description;
  info.IpAddress = ip;
  // Mask and gateway are the same for every test interface; only name, description and address
  // vary.
  info.IpMask = "255.255.255.0";
  info.Gateway = "0.0.0.0";
  return info;
}

class DispatchConfigTest : public ::testing::Test {
 protected:
  // The directory name joins the run's random seed and the test's name, so separate tests and
  // repeated runs never share pages; the destructor removes it.
  DispatchConfigTest()
      : home_(std::filesystem::temp_directory_path() /
              ("trawl_config_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        interfaces_({Iface("eth0", "Ethernet <wired> 00:11:22:33:44:55", "192.168.1.10"),
                     Iface("wlan0", "Wireless", "10.0.0.7")},
                    {"192.168.1.10", "127.0.0.1", "10.0.0.7"}) {
    std::filesystem::create_directories(home_ / "config");
    // HomeDir ends in a slash, so joining it with "/config/p.html" gives a doubled slash, which
    // ConfigFileName collapses.
    settings_ = std::make_unique<TTrawlSettings>(registry_, interfaces_, home_.string() + "/");
    // Save runs OnChange, so reloads_ counts how often the service would have reloaded.
    settings_->OnChange = [this] { ++reloads_; };
    config_ = std::make_unique<TDispatchConfig>(*settings_, interfaces_);
    // The count is taken after the settings are built, so any writes made while constructing them
    // are not counted as Saves.
    initialWrites_ = registry_.writes;
  }
  ~DispatchConfigTest() override { std::filesystem::remove_all(home_); }

  void WritePage(const std::string& name, const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // any page reads it.
    std::ofstream(home_ / "config" / name, std::ios::binary) << text;
  }
  std::string Page(const std::string& path, const std::string& query = "") {
    TWebRequest request;
    request.Path = path;
    request.Params = DecodeParams(query);
    TWebResponse response;
    return config_->DispatchConfig(request, response);
  }
  TWebResponse Post(const std::string& query, const std::string& referer = "") {
    TWebRequest request;
    request.Path = "/config/post.dws";
    request.Params = DecodeParams(query);
    request.Referer = referer;
    TWebResponse response;
    EXPECT_EQ(config_->DispatchConfig(request, response), "");
    return response;
  }
  // Writes made since the fixture was built; the tests read this as the number of Saves.
  int Saves() const { return registry_.writes - initialWrites_; }

  std::filesystem::path home_;
  platform::FixedInterfaceSource interfaces_;
  // registry_ and interfaces_ are declared before settings_, so they are built first and destroyed
  // after it, and the settings' references stay valid.
  CountingRegistry registry_;
  std::unique_ptr<TTrawlSettings> settings_;
  std::unique_ptr<TDispatchConfig> config_;
  int reloads_ = 0;
  int initialWrites_ = 0;
};

TEST_F(DispatchConfigTest, FillsEveryPlaceholderEveryTimeAndMatchesCase) {
  settings_->BindPort = 8123;
  settings_->DbOldDays = 30;
  settings_->DbOldDelete = true;
  settings_->SetDatabase("Provider=SQLite;Data Source=/tmp/a&b<\"c\">.db");
  // Each placeholder is replaced at every occurrence and only with exact case: %BINDPORT% stays as
  // it is, and so does %dbolddays%, because the page placeholder is spelled %dboldays%.
  WritePage("p.html", "[%bindport%|%bindport%|%BINDPORT%|%dboldays%|%dbolddays%|%dbolddelete%|%database%]");
  EXPECT_EQ(Page("/config/p.html"),
            "[8123|8123|%BINDPORT%|30|%dbolddays%|checked|"
            "Provider=SQLite;Data Source=/tmp/a&amp;b&lt;&quot;c&quot;&gt;.db]");
  settings_->DbOldDelete = false;
  EXPECT_EQ(Page("/config/p.html").find("checked"), std::string::npos);
  // For a file that does not exist, the page text is ReadTextFile's own message.
  EXPECT_EQ(Page("/config/missing.html"), "File does not exist.");
  // Doubled separators in the path name the same file.
  EXPECT_EQ(config_->ConfigFileName("//config//p.html"), home_.string() + "/config/p.html");
}

TEST_F(DispatchConfigTest, UserPageEscapesTheNameAndSaysNewOrEdit) {
  WritePage("user.html", "%newedit%:%username%");
  EXPECT_EQ(Page("/config/user.html", "username=alice"), "Edit:alice");
  EXPECT_EQ(Page("/config/user.html"), "New:");
  // The query decodes to <b>"x"& and is then HTML-escaped; any username at all, even one like
  // this, shows Edit.
  EXPECT_EQ(Page("/config/user.html", "username=%3Cb%3E%22x%22%26"), "Edit:&lt;b&gt;&quot;x&quot;&amp;");
}

TEST_F(DispatchConfigTest, BindAddressOptionsMarkTheBoundAddress) {
  const std::string none = "<option value=\"0.0.0.0\" selected>0.0.0.0 (default)</option>\r\n"
                           "<option value=\"127.0.0.1\" >127.0.0.1 </option>\r\n"
                           "<option value=\"10.0.0.7\" >10.0.0.7</option>\r\n"
                           "<option value=\"127.0.0.1\" >127.0.0.1</option>\r\n"
                           "<option value=\"192.168.1.10\" >192.168.1.10</option>\r\n";
  EXPECT_EQ(config_->BuildBindAddressOptions(), none);

  settings_->BindIpAddress = TextToIp("127.0.0.1");
  std::string loop = config_->BuildBindAddressOptions();
  EXPECT_NE(loop.find("\"127.0.0.1\" selected>127.0.0.1 </option>"), std::string::npos);
  EXPECT_NE(loop.find("\"127.0.0.1\" selected>127.0.0.1</option>"), std::string::npos);  // listed twice
  EXPECT_NE(loop.find("\"0.0.0.0\" >"), std::string::npos);

  settings_->BindIpAddress = TextToIp("192.168.1.10");
  std::string own = config_->BuildBindAddressOptions();
  EXPECT_NE(own.find("<option value=\"192.168.1.10\" selected>192.168.1.10</option>"), std::string::npos);
  // Searching again just past the first "selected" finds nothing, so exactly one option is
  // selected.
  EXPECT_EQ(own.find("selected", own.find("selected") + 1), std::string::npos);  // only one
}

TEST_F(DispatchConfigTest, InterfaceOptionsAndAccessRadios) {
  settings_->SetNetInterface("wlan0");
  EXPECT_EQ(config_->BuildNetInterfaceOptions(),
            "<option value=\"eth0\" >Ethernet &lt;wired&gt; 00:11:22:33:44:55 (192.168.1.10)</option>\r\n"
            "<option value=\"wlan0\" selected>Wireless (10.0.0.7)</option>\r\n");
  // The comparison is exact, so WLAN0 does not match wlan0, and the stored name is added as its
  // own selected "(not present)" option.
  settings_->SetNetInterface("WLAN0");  // exact comparison, case included: not present
  EXPECT_EQ(config_->BuildNetInterfaceOptions(),
            "<option value=\"eth0\" >Ethernet &lt;wired&gt; 00:11:22:33:44:55 (192.168.1.10)</option>\r\n"
            "<option value=\"wlan0\" >Wireless (10.0.0.7)</option>\r\n"
            "<option value=\"WLAN0\" selected>WLAN0 (not present)</option>\r\n");

  const struct {
    TAnonAccess level;
    int checkedValue;
  } cases[] = {{aaNoAccess, 0}, {aaReports, 1}, {aaFullAccess, 2}, {static_cast<TAnonAccess>(7), 0}};
  for (const auto& c : cases) {
    settings_->AnonAccess = c.level;
    std::string radios = config_->BuildAnonAccessRadios();
    const std::string marked = "value=\"" + std::to_string(c.checkedValue) + "\" checked>";
    EXPECT_NE(radios.find(marked), std::string::npos) << radios;
    // When the first and last "checked" are at the same position, exactly one radio is checked.
    EXPECT_EQ(radios.find("checked"), radios.rfind("checked")) << radios;
  }
  settings_->AnonAccess = aaFullAccess;
  EXPECT_EQ(config_->BuildAnonAccessRadios(),
            "<input type=\"radio\" name=\"AnonAccess\" value=\"0\" >No Access<br>\r\n"
            "<input type=\"radio\" name=\"AnonAccess\" value=\"1\" >Reports<br>\r\n"
            "<input type=\"radio\" name=\"AnonAccess\" value=\"2\" checked>Full Access\r\n");
}

TEST_F(DispatchConfigTest, AStoredChoiceThatIsNotPresentTodayStaysSelectedAndSurvivesASave) {
  // What a browser posts for a select: the value of its selected option (the first one
  // when none is marked).
  auto posted = [](const std::string& options) {
    size_t at = options.find("selected>");
    if (at == std::string::npos) at = options.find(">");
    const size_t start = options.rfind("value=\"", at) + 7;
    return options.substr(start, options.find('"', start) - start);
  };
  const struct {
    std::string address, netInterface;  // stored
    bool addressPresent, interfacePresent;
  } cases[] = {
      {"10.9.9.9", "eth7", false, false},
      {"192.168.1.10", "wlan0", true, true},
      {"0.0.0.0", "gone0", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address + " " + c.netInterface);
    settings_->BindIpAddress = TextToIp(c.address);
    settings_->SetNetInterface(c.netInterface);
    const std::string addresses = config_->BuildBindAddressOptions();
    const std::string interfaces = config_->BuildNetInterfaceOptions();
    EXPECT_EQ(addresses.find("selected"), addresses.rfind("selected")) << addresses;
    EXPECT_EQ(interfaces.find("selected"), interfaces.rfind("selected")) << interfaces;
    EXPECT_EQ(addresses.find("(not present)") != std::string::npos, !c.addressPresent) << addresses;
    EXPECT_EQ(interfaces.find(">" + c.netInterface + " (not present)") != std::string::npos, !c.interfacePresent)
        << interfaces;
    // Saving another field posts the selects as they are shown: both values stay.
    Post("port=8081&ipaddress=" + posted(addresses) + "&netinterface=" + posted(interfaces));
    EXPECT_EQ(IpToText(settings_->BindIpAddress.load()), c.address);
    EXPECT_EQ(settings_->NetInterface(), c.netInterface);
    EXPECT_EQ(settings_->BindPort.load(), 8081);
  }
}

TEST_F(DispatchConfigTest, PostStoresValuesSavesOnceAndReloads) {
  // Mixed-case names such as Port and AnonAccess are lower-cased before matching, and junk is
  // ignored without an error.
  TWebResponse r = Post("Port=8080&AnonAccess=1&ipaddress=192.168.1.10&netinterface=eth0&"
                        "database=Provider%3DSQLite%3BData+Source%3D%2Fx.db&dbolddays=14&junk=1");
  EXPECT_EQ(r.Status, 302);
  EXPECT_EQ(r.Location, "/");
  EXPECT_EQ(settings_->BindPort.load(), 8080);
  EXPECT_EQ(settings_->AnonAccess.load(), aaReports);
  EXPECT_EQ(settings_->BindIpAddress.load(), 0xC0A8010Au);
  EXPECT_EQ(settings_->NetInterface(), "eth0");
  EXPECT_EQ(settings_->Database(), "Provider=SQLite;Data Source=/x.db");
  EXPECT_EQ(settings_->DbOldDays.load(), 14);
  // Six values give a single Save and a single reload, because all the changes run before one
  // Save.
  EXPECT_EQ(Saves(), 1);
  EXPECT_EQ(reloads_, 1);
  auto stored = registry_.ReadValue(kSettingsKey, "BindPort");
  ASSERT_TRUE(stored.has_value());
  // The port is written to the registry as an unsigned 32-bit value.
  EXPECT_EQ(std::get<uint32_t>(*stored), 8080u);

  // Any number but 1 and 2 is No Access; a name given twice applies the first value.
  Post("anonaccess=9");
  EXPECT_EQ(settings_->AnonAccess.load(), aaNoAccess);
  // Both names lower-case to "port", and each is read with request.Param("port"), which returns
  // the first value, so both changes set 1.
  Post("port=1&PORT=2");
  EXPECT_EQ(settings_->BindPort.load(), 1);
}

TEST_F(DispatchConfigTest, UpdateDbOldFollowsTheCheckBox) {
  settings_->DbOldDelete = true;
  // "updatedbold" with no DbOldDelete parameter means the box was unticked, so deletion turns off.
  Post("updatedbold=1");
  EXPECT_FALSE(settings_->DbOldDelete.load());
  // The box's name is matched without case, so dbolddelete=on counts as ticked.
  Post("updatedbold=x&dbolddelete=on");
  EXPECT_TRUE(settings_->DbOldDelete.load());
  Post("dbolddelete=");  // without "updatedbold" the box is not looked at
  EXPECT_TRUE(settings_->DbOldDelete.load());
  // An empty value counts as unticked.
  Post("updatedbold=1&DbOldDelete=");
  EXPECT_FALSE(settings_->DbOldDelete.load());
}

TEST_F(DispatchConfigTest, NameSourceBoxesShowAndFollowThePost) {
  WritePage("n.html", "[%tlshostnames%|%dnsanswernames%|%workstationnames%]");
  // Fresh settings have all three name sources on.
  EXPECT_EQ(Page("/config/n.html"), "[checked|checked|checked]");
  // Only DnsAnswerNames is ticked, so the other two sources turn off.
  Post("updatenames=1&DnsAnswerNames=on");
  EXPECT_EQ(settings_->TlsHostNames.load(), 0u);
  EXPECT_EQ(settings_->DnsAnswerNames.load(), 1u);
  EXPECT_EQ(settings_->WorkstationNames.load(), 0u);
  EXPECT_EQ(Page("/config/n.html"), "[|checked|]");
  // Save stores the turned-off source as an explicit 0.
  EXPECT_EQ(registry_.ReadValue(kSettingsKey, "TlsHostNames"), platform::RegistryValue(uint32_t{0}));
  Post("TlsHostNames=");  // without "updatenames" the boxes are not looked at
  Post("port=1");
  EXPECT_EQ(settings_->DnsAnswerNames.load(), 1u);
  // All or nothing: a bad value elsewhere in the form leaves the boxes as they were.
  TWebRequest request;
  request.Path = "/config/post.dws";
  request.Params = DecodeParams("updatenames=1&port=x");
  TWebResponse response;
  // port=x throws while the values are being converted, before any change runs, so "updatenames"
  // has no effect even though it comes first.
  EXPECT_THROW(config_->DispatchConfig(request, response), EConvertError);
  EXPECT_EQ(settings_->DnsAnswerNames.load(), 1u);
}

TEST_F(DispatchConfigTest, Ipv6BoxShowsAndFollowsThePost) {
  WritePage("v6.html", "[%ipv6accounting%]");
  // IPv6 accounting is on in fresh settings.
  EXPECT_EQ(Page("/config/v6.html"), "[checked]");
  Post("updateipv6=1");
  EXPECT_EQ(settings_->Ipv6Accounting.load(), 0u);
  EXPECT_EQ(Page("/config/v6.html"), "[]");
  EXPECT_EQ(registry_.ReadValue(kSettingsKey, "Ipv6Accounting"), platform::RegistryValue(uint32_t{0}));
  // Without "updateipv6" a ticked box changes nothing.
  Post("Ipv6Accounting=on");  // without "updateipv6" the box is not looked at
  EXPECT_EQ(settings_->Ipv6Accounting.load(), 0u);
  Post("updateipv6=1&Ipv6Accounting=on");
  EXPECT_EQ(settings_->Ipv6Accounting.load(), 1u);
  // All or nothing: a bad value elsewhere in the form leaves the box as it was.
  TWebRequest request;
  request.Path = "/config/post.dws";
  request.Params = DecodeParams("updateipv6=1&port=x");
  TWebResponse response;
  EXPECT_THROW(config_->DispatchConfig(request, response), EConvertError);
  EXPECT_EQ(settings_->Ipv6Accounting.load(), 1u);
}

TEST_F(DispatchConfigTest, CancelAndDeleteUserSaveNothing) {
  // Cancel returns before any other parameter is read, so port=1 has no effect.
  TWebResponse cancel = Post("cancel=Cancel&port=1");
  EXPECT_EQ(cancel.Status, 302);
  EXPECT_EQ(cancel.Location, "/");
  // Deleting a user returns before the form is applied and redirects to the Referer, so port=1 is
  // ignored here too.
  TWebResponse del = Post("deleteuser=alice&port=1", "http://host:8040/config/user.html?username=alice");
  EXPECT_EQ(del.Status, 302);
  EXPECT_EQ(del.Location, "http://host:8040/config/user.html?username=alice");
  // With no Referer, the Location becomes the empty Referer.
  EXPECT_EQ(Post("deleteuser=bob").Location, "");  // no Referer: empty Location
  // 8040 is the port of fresh settings; neither cancel nor delete changed it.
  EXPECT_EQ(settings_->BindPort.load(), 8040);
  // Neither cancel nor deleting a user led to a WriteValues call or a reload.
  EXPECT_EQ(Saves(), 0);
  EXPECT_EQ(reloads_, 0);
}

TEST_F(DispatchConfigTest, BadValueRaisesAndChangesNothing) {
  // Each query pairs a valid value with a bad one; if the valid one were applied, anonaccess=0
  // would set No Access and port=1 would change the port.
  const char* bad[] = {"anonaccess=0&port=abc", "anonaccess=0&dbolddays=1x", "anonaccess=0&ipaddress=10.0.x.1",
                       "port=1&anonaccess=two"};
  for (const char* query : bad) {
    TWebRequest request;
    request.Path = "/config/post.dws";
    request.Params = DecodeParams(query);
    TWebResponse response;
    EXPECT_THROW(config_->DispatchConfig(request, response), EConvertError) << query;
    // The good value before the bad one is not left active either.
    EXPECT_EQ(settings_->AnonAccess.load(), aaFullAccess) << query;
    EXPECT_EQ(settings_->BindPort.load(), 8040) << query;
  }
  EXPECT_EQ(Saves(), 0);
  EXPECT_EQ(reloads_, 0);
}

TEST_F(DispatchConfigTest, PostWithoutParametersStillSavesAndReloads) {
  // An empty form still runs Save once, with its reload.
  Post("");
  EXPECT_EQ(Saves(), 1);
  EXPECT_EQ(reloads_, 1);
  // Save filled the defaults and stored them explicitly.
  EXPECT_TRUE(registry_.ReadValue(kSettingsKey, "Database").has_value());
}

}  // namespace
