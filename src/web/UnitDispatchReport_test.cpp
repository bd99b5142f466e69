// Tests of the report host: the page filter, compile errors, runs, the sandbox, the
// time bound and UnitDwsMisc, with report files in a temporary site folder.
#include "web/UnitDispatchReport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "common/Exceptions.h"
#include "platform/Clock.h"
#include "support/TempDatabase.h"
#include "web/UnitDwsMisc.h"
#include "web/UnitHtmlFilter.h"

namespace {

// Each test gets a fresh temporary database with a reports folder beside it. The host reads
// connection through the lambda at each query, so a test can point later pages at another database
// by assigning to connection.
class ReportHostTest : public ::testing::Test {
 protected:
  // db.Dir() + "/" gives the trailing "/" the host's constructor expects.
  ReportHostTest() : host([this] { return connection; }, db.Dir() + "/", clock) {
    std::filesystem::create_directory(db.File("reports"));
    TDbConnection c(db.ConnectionString());
    // User 7 and host 3 are the rows the name-lookup and query tests look up. Users holds one row,
    // so COUNT(*) in TwoReportsAtOnceBothComplete gives 1.
    c.Execute(
        "INSERT INTO Users (User_ID, User_Name, User_Domain) VALUES (7, '10.0.0.7', 'DOMAIN');"
        "INSERT INTO Hosts (Host_ID, Host_Name, IP_Address) VALUES (3, 'example.org', '192.0.2.1');");
  }

  // Writes reports/<name> and requests it with the given parameters.
  std::string Page(const std::string& text, std::vector<std::pair<std::string, std::string>> params = {},
                   const std::string& name = "x.dws") {
    // Binary mode keeps "\r\n" in the text as written on every platform, so the line numbers the
    // compile-error tests expect match the file.
    std::ofstream(db.File("reports/" + name), std::ios::binary) << text;
    TWebRequest request;
    request.Method = "GET";
    request.Path = "/reports/" + name;
    request.Params = std::move(params);
    return host.DispatchReport(request);
  }

  // Declaration order matters: db, connection and clock are built before host, whose constructor
  // uses db.Dir() and clock.
  trawltest::TempDatabase db;
  std::string connection = db.ConnectionString();
  platform::SystemClock clock;
  TmodDispatchReport host;
};

// Start of the page the host returns when compilation fails; each error follows in a <p> element.
const std::string kCompileErrors = "<h1>Compiler Errors</h1>";

TEST_F(ReportHostTest, PageWithoutCodeComesBackUnchanged) {
  // The text outside any marker holds CR LF, backslashes, quotes, "]]", a tab and a control byte.
  // It must come back byte for byte, and so must an empty page.
  std::string page = "<html>\r\n<p class=\"a\">100% \\n \"quoted\" ]]\t\x01</p>\n\n% > <\r\nend";
  EXPECT_EQ(Page(page), page);
  EXPECT_EQ(Page(""), "");
}

TEST_F(ReportHostTest, ExpressionBlockWritesItsValue) {
  // The parameter arrives as "ID" and is asked for as 'id', yet gives 5: names match whatever
  // their case.
  EXPECT_EQ(Page("id=<%=GetParam('id')%>.", {{"ID", "5"}}), "id=5.");
  EXPECT_EQ(Page("<%=GetParam('missing')%>|<%=1+1%>|<%=nil%>|<%=2.5%>"), "|2||2.5");
  EXPECT_EQ(Page("<% for i = 1, 3 do %>[<%=i%>]<% end %>"), "[1][2][3]");
  // SendLn ends its text with CR LF, and with no argument writes only CR LF.
  EXPECT_EQ(Page("<% Send('a') SendLn(1) SendLn() %>"), "a1\r\n\r\n");
  // An opening marker that is never closed makes the rest of the page code.
  EXPECT_EQ(Page("a<% Send('b')\n Send('c')"), "abc");
}

TEST_F(ReportHostTest, BlankBeforeEqualsIsACompileErrorOnItsLine) {
  std::string body = Page("line 1\r\n<% =GetParam('id')%>\r\n", {{"id", "5"}});
  EXPECT_EQ(body.rfind(kCompileErrors + "<p>/reports/x.dws:2:", 0), 0u) << body;
  EXPECT_EQ(body.substr(body.size() - 4), "</p>");
}

TEST_F(ReportHostTest, CompileErrorsNameThePageLine) {
  struct Case {
    const char* page;
    const char* where;
  } cases[] = {
      {"<html>\n<% local a = 1\n a = = 2 %>\n", "x.dws:3:"},
      {"one\r\ntwo\r\n<%=1 +%>\r\n", "x.dws:3:"},
      {"<%\n\n\nif true then %>never closed\n", "x.dws:5:"},
      {"<%-- comment\n%>\n\n<% ) %>", "x.dws:4:"},
  };
  for (const Case& c : cases) {
    std::string body = Page(c.page);
    EXPECT_EQ(body.rfind(kCompileErrors + "<p>", 0), 0u) << c.page;
    EXPECT_NE(body.find(c.where), std::string::npos) << c.page << " -> " << body;
  }
}

TEST_F(ReportHostTest, RunTimeErrorKeepsWhatWasWritten) {
  // The error stops the run, but what was sent before it stays in the body.
  EXPECT_EQ(Page("before <% error('boom') %> after"), "before ");
  // '2003xx' makes FormatYearMonth fail, so "c" is never written while "aJanuary 2003b" is kept.
  EXPECT_EQ(Page("a<%=FormatYearMonth('200301')%>b<%=FormatYearMonth('2003xx')%>c"), "aJanuary 2003b");
  // Errors inside handlers are catchable script errors, not crashes.
  EXPECT_EQ(Page("<% local ok, e = pcall(FormatYearMonth, '2003xx') Send(ok) %>"), "false");
  // GetParam with no name stops the run before anything is written.
  EXPECT_EQ(Page("<% Send(GetParam()) %>"), "");
}

TEST_F(ReportHostTest, MissingScriptAndPathsOutsideTheFolder) {
  TWebRequest request;
  request.Path = "/reports/none.dws";
  EXPECT_EQ(host.DispatchReport(request), "File does not exist.");
  std::ofstream(db.File("secret.dws")) << "secret";
  // A ".." piece, with "/" or "\" around it, gets the same answer as a missing file, even though
  // secret.dws exists one folder up.
  request.Path = "/reports/../secret.dws";
  EXPECT_EQ(host.DispatchReport(request), "File does not exist.");
  request.Path = "/reports/..\\secret.dws";
  EXPECT_EQ(host.DispatchReport(request), "File does not exist.");
  // Doubled separators are reduced; folders below reports/ are used as given.
  std::filesystem::create_directory(db.File("reports/sub"));
  std::ofstream(db.File("reports/sub/y.dws")) << "<%='sub'%>";
  request.Path = "/reports//sub//y.dws";
  EXPECT_EQ(host.DispatchReport(request), "sub");
}

TEST_F(ReportHostTest, NameLookupsBindTheKeyAsANumber) {
  // The key may come as a string or a number; a key with no row gives "Invalid Key".
  EXPECT_EQ(Page("<%=GetUserName('7')%>|<%=GetUserName(7)%>|<%=GetUserName('99999')%>|<%=GetSiteName('3')%>"),
            "10.0.0.7|10.0.0.7|Invalid Key|example.org");
  // With a database that cannot be opened, any query would give the error paragraph:
  // a key that is no number gives "Invalid Key" without one.
  connection = "Provider=SQLite;Data Source=" + db.File("missing.db");
  // None of these keys is a whole number: a leading blank or a fraction counts as no number
  // either. So each gives "Invalid Key" before any query is tried.
  EXPECT_EQ(Page("<%=GetUserName('7 OR 1=1')%>|<%=GetSiteName(' 3')%>|<%=GetUserName('1.5')%>"),
            "Invalid Key|Invalid Key|Invalid Key");
  // A valid key reaches the missing database, and its error is written into the page.
  EXPECT_NE(Page("<%=GetUserName('7')%>").find("EDatabaseError Exception:"), std::string::npos);
}

TEST_F(ReportHostTest, QueriesTakeBoundParameters) {
  EXPECT_EQ(Page("<%=QuerySingleValue('SELECT Host_Name FROM Hosts WHERE Host_ID = :id', {id = GetIntParam('id')})%>",
                 {{"id", "3"}}),
            "example.org");
  // GetIntParam gives the default -1 when the parameter is not a whole number.
  EXPECT_EQ(Page("<%=tostring(GetIntParam('id', -1))%>", {{"id", "3 OR 1=1"}}), "-1");
  // The quoted text is bound as a value, so it matches no host name, and the empty answer shows as
  // "Invalid Key".
  EXPECT_EQ(Page("<%=QuerySingleValue('SELECT Host_Name FROM Hosts WHERE Host_Name = :n', {n = GetParam('n')})%>",
                 {{"n", "x' OR '1'='1"}}),
            "Invalid Key");
  std::string table = Page(
      "<% local t = TSQLTable.Create('SELECT User_ID, User_Name FROM Users WHERE User_ID = :id', {id = 7})\n"
      "t:setLinkField(1, '/reports/workstation.dws?id=%f0', false)\n"
      "Send(t:Execute()) %>");
  EXPECT_NE(table.find("<a href=\"/reports/workstation.dws?id=7\">10.0.0.7</a>"), std::string::npos) << table;
}

TEST_F(ReportHostTest, FieldListsThroughTheScript) {
  // Lists which of F0, F1 and F2 got a header cell. An empty body means the script stopped with an
  // error, shown as "stopped".
  auto headers = [&](const std::string& call) {
    std::string body = Page("<% local t = TSQLTable.Create('SELECT 0 AS F0, 1 AS F1, 2 AS F2')\n" + call +
                            "\nSend(t:Execute()) %>");
    std::string shown;
    for (const char* f : {"F0", "F1", "F2"})
      if (body.find(std::string("<th><nobr>") + f) != std::string::npos) shown += f;
    return body.empty() ? std::string("stopped") : shown;
  };
  EXPECT_EQ(headers("t:setHiddenFields('0, 2')"), "F1");
  EXPECT_EQ(headers("t:setHiddenFields('0 2')"), "F1");
  // A trailing comma is allowed, but an empty item between commas stops the run, and a field
  // number past the last column hides nothing.
  EXPECT_EQ(headers("t:setHiddenFields('0,')"), "F1F2");
  EXPECT_EQ(headers("t:setHiddenFields('0,,2')"), "stopped");
  EXPECT_EQ(headers("t:setHiddenFields('300')"), "F0F1F2");
  // The second call replaces the first: only field 1 is hidden.
  EXPECT_EQ(headers("t:setHiddenFields('0') t:setHiddenFields('1')"), "F0F2");
}

TEST(ParseFieldListTest, Cases) {
  auto members = [](const TFieldSet& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
      if (s.test(i)) out += (out.empty() ? "" : " ") + std::to_string(i);
    return out;
  };
  struct Case {
    const char* text;
    const char* members;
  } cases[] = {
      {"", ""},          {"0, 2", "0 2"},   {"0 2", "0 2"},       {"0,", "0"},
      {" \t1\r\n,3 ", "1 3"}, {"\"4\",5", "4 5"}, {"300,-1,255", "255"}, {"2,2", "2"},
  };
  for (const Case& c : cases) EXPECT_EQ(members(ParseFieldList(c.text)), c.members) << c.text;
  for (const char* bad : {"0,,2", "0, ,2", "a", "1,x", "\"\"", "0,,", "1.5"})
    EXPECT_THROW(ParseFieldList(bad), EConvertError) << bad;
}

TEST(FormatYearMonthTest, Cases) {
  // Only the first six characters count. Month 13 gives an empty month name, and a text too short
  // or not numeric throws EConvertError.
  EXPECT_EQ(FormatYearMonth("200301"), "January 2003");
  EXPECT_EQ(FormatYearMonth("200312xyz"), "December 2003");
  EXPECT_EQ(FormatYearMonth("200313"), " 2003");
  for (const char* bad : {"2003xx", "2003", "", "2003 1"}) EXPECT_THROW(FormatYearMonth(bad), EConvertError) << bad;
}

TEST_F(ReportHostTest, SandboxRefusesFilesProgramsAndLoadingCode) {
  // Files, programs, environment, code loading and debug access are all nil inside a page.
  EXPECT_EQ(Page("<%=type(io)%> <%=type(os.execute)%> <%=type(os.remove)%> <%=type(os.getenv)%> "
                 "<%=type(load)%> <%=type(loadfile)%> <%=type(dofile)%> <%=type(require)%> "
                 "<%=type(package)%> <%=type(string.dump)%> <%=type(debug)%>"),
            "nil nil nil nil nil nil nil nil nil nil nil");
  // Date, time and the string, table, math and utf8 helpers stay available.
  EXPECT_EQ(Page("<%=type(os.date)%> <%=type(os.time)%> <%=type(os.clock)%> <%=type(string.format)%> "
                 "<%=type(table.concat)%> <%=type(math.floor)%> <%=type(utf8.char)%> <%=type(collectgarbage)%>"),
            "function function function function function function function function");
  // Calling a removed library stops the run: "a" is kept, "b" never written.
  EXPECT_EQ(Page("a<% io.open('/etc/passwd') %>b"), "a");
  EXPECT_EQ(Page("a<% os.execute('true') %>b"), "a");
  // Each run starts from a fresh state: nothing a page leaves behind reaches the next.
  Page("<% leftover = 1; string.upper = nil %>");
  EXPECT_EQ(Page("<%=tostring(leftover)%> <%=string.upper('x')%>"), "nil X");
}

TEST_F(ReportHostTest, EndlessRunIsStoppedAndShowsWhatItWrote) {
  host.SetRunTimeLimit(200);
  EXPECT_EQ(Page("start <% while true do end %> never"), "start ");
  // Catching the stop does not help: every instruction after it fails again.
  EXPECT_EQ(Page("s <% while true do pcall(function() while true do end end) end %>"), "s ");
  // A short loop ends well inside 200 ms: 1 + 2 + ... + 1000 = 500500.
  EXPECT_EQ(Page("<% local n = 0 for i = 1, 1000 do n = n + i end Send(n) %>"), "500500");
}

TEST_F(ReportHostTest, FinalizersThatWouldRunUnboundedAreRefused) {
  // Lua runs finalizers without the time bound: each of these would hold the thread
  // for ever if it got through. Run on a thread of its own so a failure ends the test
  // rather than hanging it.
  host.SetRunTimeLimit(200);
  const struct {
    const char* page;
    const char* expected;
  } cases[] = {
      {"a<% setmetatable({}, {__gc = function() while true do end end}) %>b", "a"},
      {"a<% local mt = {__gc = true} setmetatable({}, mt) %>b", "a"},
      // The class's own metatable is out of reach, so its __gc cannot be swapped.
      {"a<%=getmetatable(TSQLTable.Create('SELECT 1'))%><% getmetatable(TSQLTable.Create('SELECT 1')).__gc = "
       "function() while true do end end %>b",
       "aTSQLTable"},
      // A field added after setmetatable never makes a finalizer (Lua's rule); the page
      // goes on.
      {"a<% local mt = {} setmetatable({}, mt) mt.__gc = function() while true do end end "
       "collectgarbage() %>b",
       "ab"},
      // Ordinary metatables still work.
      {"<% local t = setmetatable({}, {__index = function(_, k) return k .. '!' end}) %><%=t.x%>", "x!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    // The promise is shared so that it outlives this iteration if the detached thread is still
    // running. std::_Exit ends the process without waiting on that thread.
    auto result = std::make_shared<std::promise<std::string>>();
    auto done = result->get_future();
    std::thread([this, page = std::string(c.page), result] { result->set_value(Page(page)); }).detach();
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the report never ended";
      std::_Exit(1);
    }
    EXPECT_EQ(done.get(), c.expected);
  }
}

TEST_F(ReportHostTest, TwoReportsAtOnceBothComplete) {
  // Page a counts to 300000 with no query, and page b queries. Running both 20 times at once on
  // two threads checks that concurrent runs finish and never mix their output.
  std::ofstream(db.File("reports/a.dws")) << "<% local n = 0 for i = 1, 300000 do n = n + 1 end %>A<%=n%>";
  std::ofstream(db.File("reports/b.dws"))
      << "B<%=QuerySingleValue('SELECT COUNT(*) FROM Users')%><%=TSQLTable.Create('SELECT 1 AS One'):Execute():sub(1, 6)%>";
  std::string results[2][20];
  auto worker = [&](int which) {
    TWebRequest request;
    request.Path = which ? "/reports/b.dws" : "/reports/a.dws";
    for (int i = 0; i < 20; ++i) results[which][i] = host.DispatchReport(request);
  };
  std::thread a(worker, 0), b(worker, 1);
  a.join();
  b.join();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(results[0][i], "A300000");
    // "B1" is the one user, followed by the first six characters of the table HTML.
    EXPECT_EQ(results[1][i], "B1<table");
  }
}

// The Lua text keeps one newline for each page newline, which is what lets compile errors name
// page lines.
TEST(HtmlFilterTest, KeepsTheLineCount) {
  for (const char* page : {"a\nb\r\nc", "<% x = 1\n%>\n\n<%=x\n%>", "\n<%\n", "<%-- c %>\r\n<% y = 2 %>"}) {
    std::string p = page, lua = HtmlFilterToLua(p);
    auto lines = [](const std::string& s) {
      size_t n = 0;
      for (char c : s) n += c == '\n';
      return n;
    };
    EXPECT_EQ(lines(lua), lines(p)) << page;
  }
}

}  // namespace
