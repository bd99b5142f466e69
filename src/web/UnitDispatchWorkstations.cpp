// Listing and renaming workstations from the configuration pages. Every value reaches
// the database as a bound parameter.
#include "web/UnitDispatchWorkstations.h"

#include "common/Exceptions.h"
#include "common/UnitMisc.h"
#include "storage/DbAccess.h"

namespace {

// Strings pass as they are and integers as decimal; any other value, such as a null, gives "".
std::string Text(const TDbValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  return "";
}

// Text made only of blanks gives "". " pc1\r\n" gives "pc1".
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::string BuildWorkstationRows(const std::string& connectionString, const platform::Clock& clock) {
  // Listing only reads, so the connection is opened read-only.
  TDbConnection db(connectionString, &clock, /*readOnly=*/true);
  TDbResultSet r =
      db.Query("SELECT Workstation_ID, Workstation_Name, IP_Address FROM Workstations ORDER BY IP_Address");
  std::string html;
  for (const auto& row : r.Rows) {
    const std::string id = HtmlEscape(Text(row[0]));
    const std::string name = HtmlEscape(Text(row[1]));
    const std::string address = HtmlEscape(Text(row[2]));
    // Each row carries its own form: the hidden id says which row to rename, and the text box
    // starts with the current name. Every value is escaped first, since names come from the rename
    // form.
    html += "<tr><td>" + name + "</td><td>" + address +
            "</td><td><form method=\"post\" action=\"/config/workstation.dws\">"
            "<input type=\"hidden\" name=\"id\" value=\"" + id +
            "\"><input type=\"text\" name=\"name\" value=\"" + name +
            "\" maxlength=\"255\" aria-label=\"Name of " + address +
            "\"> <input type=\"submit\" value=\"Rename\"></form></td></tr>\r\n";
  }
  return html;
}

std::string ApplyWorkstationRename(const TWebRequest& request, TWebResponse& response,
                                   const std::string& connectionString, const platform::Clock& clock) {
  const int32_t id = StrToInt(request.Param("id"));
  const std::string name = Trim(request.Param("name"));
  // The length is checked after trimming, so blanks around the name do not count. Bytes 0x80 and
  // up pass, so UTF-8 names are allowed.
  if (name.size() > kMaxWorkstationName) throw EConvertError("The workstation name is too long");
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) throw EConvertError("The workstation name holds a control character");

  TDbConnection db(connectionString, &clock);
  // An empty name sets the workstation's name back to its IP address.
  const int64_t changed =
      name.empty()
          ? db.Execute("UPDATE Workstations SET Workstation_Name=IP_Address WHERE Workstation_ID=:id",
                       {{"id", int64_t{id}}})
          : db.Execute("UPDATE Workstations SET Workstation_Name=:name WHERE Workstation_ID=:id",
                       {{"name", name}, {"id", int64_t{id}}});
  // A changed count of 0 means no row has this ID, and an error is raised instead of the redirect.
  if (changed == 0) throw EConvertError("No workstation has the ID " + std::to_string(id));
  // On success the browser is sent back to the listing, with an empty body.
  response.Status = 302;
  response.Location = "/config/workstations.html";
  return "";
}
