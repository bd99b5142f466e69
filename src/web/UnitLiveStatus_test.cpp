// The Now data: the current hour per workstation is what the database has plus what is
// still in memory, open connections come as the snapshot gives them, texts are JSON-
// escaped, and the packet rate is measured over at least a second.
#include "web/UnitLiveStatus.h"

#include <gtest/gtest.h>

#include "storage/DbAccess.h"
#include "support/TempDatabase.h"

namespace {

TEST(LiveStatus, JsonStringEscapesWhatJsonMust) {
  EXPECT_EQ(JsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(JsonString("l1\nl2\t\x01"), "\"l1\\nl2\\t\\u0001\"");
  EXPECT_EQ(JsonString("</script>\xC3\xA9"), "\"</script>\xC3\xA9\"");
}

TEST(LiveStatus, UnavailableWithoutAProvider) {
  trawltest::TempDatabase db;
  TLiveStatus live([&] { return db.ConnectionString(); });
  EXPECT_EQ(live.Json(), "{\"available\":false}");
}

TEST(LiveStatus, CurrentHourAddsMemoryToTheDatabase) {
  trawltest::TempDatabase db;
  {
    TDbConnection c(db.ConnectionString());
    c.Execute(
        "INSERT INTO Users (User_ID, User_Name, User_Domain) VALUES (1, '10.0.0.1', 'DOMAIN');"
        "INSERT INTO Workstations (Workstation_ID, Workstation_Name, IP_Address) VALUES (1, 'desk \"A\"', '10.0.0.1');"
        "INSERT INTO Workstations (Workstation_ID, Workstation_Name, IP_Address) VALUES (2, '10.0.0.2', '10.0.0.2');"
        // 16 March 2023, hour 12 (now) and hour 11 (not now).
        "INSERT INTO Traffic VALUES (45001, 12, 1, 1, 0, 0, 1000, 100, 0, 0);"
        "INSERT INTO Traffic VALUES (45001, 11, 1, 1, 0, 0, 99999, 99999, 0, 0);");
  }
  TLiveSnapshot s;
  s.Available = true;
  s.Now = 45001.5 + 0.01;  // 12:14
  s.Tick = 5000;
  s.Packets = 700;
  s.OpenConnections = 1;
  s.Traffic = {{"10.0.0.1", 24, 0}, {"10.0.0.2", 2048, 10}, {"10.0.0.9", 5, 5}};
  s.Connections = {{"10.0.0.2", "192.0.2.7", 443, "www.example", 3000, 200, 45001.5}};
  TLiveStatus live([&] { return db.ConnectionString(); });
  live.SetProvider([&] { return s; });
  std::string json = live.Json();
  EXPECT_NE(json.find("\"hour\":\"12:00\xE2\x80\x93" "13:00\""), std::string::npos) << json;
  // Busiest first: 10.0.0.2 (memory only, named from its row), then desk "A" (1100 + 24).
  size_t two = json.find("{\"id\":2,\"name\":\"10.0.0.2\",\"address\":\"10.0.0.2\",\"received\":2048,\"sent\":10");
  size_t one = json.find("{\"id\":1,\"name\":\"desk \\\"A\\\"\",\"address\":\"10.0.0.1\",\"received\":1024,\"sent\":100");
  size_t nine = json.find("{\"id\":null,\"name\":\"10.0.0.9\"");
  ASSERT_NE(two, std::string::npos) << json;
  ASSERT_NE(one, std::string::npos) << json;
  ASSERT_NE(nine, std::string::npos) << json;
  EXPECT_LT(two, one);
  EXPECT_LT(one, nine);
  EXPECT_NE(json.find("\"receivedText\":\"1.00 KiB\""), std::string::npos);
  EXPECT_NE(json.find("\"connections\":[{\"workstation\":\"10.0.0.2\",\"remote\":\"192.0.2.7\",\"port\":443,"
                      "\"host\":\"www.example\",\"received\":3000"),
            std::string::npos);
  EXPECT_NE(json.find("\"packetsPerSecond\":null"), std::string::npos);  // no rate from one snapshot
  EXPECT_NE(json.find("\"openConnections\":1"), std::string::npos);
}

TEST(LiveStatus, PacketRateNeedsASecondBetweenSnapshots) {
  TLiveStatus live([] { return std::string(); });
  EXPECT_LT(live.PacketRate(100, 1000), 0);
  EXPECT_LT(live.PacketRate(150, 1500), 0);           // half a second: not yet
  EXPECT_DOUBLE_EQ(live.PacketRate(300, 3000), 100);  // 200 packets in 2 s
  EXPECT_DOUBLE_EQ(live.PacketRate(310, 3100), 100);  // too soon: the last rate
  EXPECT_DOUBLE_EQ(live.PacketRate(310, 4000), 10.0 / 1.0);
  // The tick wraps like the system's; a counter that went back starts anew.
  live.PacketRate(1000, 0xFFFFFF00u);
  EXPECT_DOUBLE_EQ(live.PacketRate(1000 + 500, 0xFFFFFF00u + 1000u), 500);
}

}  // namespace
