// The SQL table renderer behind the report scripts' TSQLTable: runs one query on a
// connection of its own and returns the result as an HTML table (class "sqltable")
// followed by the time it took. Every text taken from the result is HTML-escaped where
// it enters the page; database and conversion errors give the yellow error paragraph
// in place of the table.
#pragma once

#include <bitset>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "storage/DbAccess.h"

namespace platform {
class Clock;
}

// Column numbers 0..255; a column above 255 can never be a member.
using TFieldSet = std::bitset<256>;

// A cell's title (shown on hover): the pattern with "%f<k>" filled as in a link.
struct TSQLTitleField {
  int32_t FieldNo = 0;
  std::string Pattern;
};

struct TSQLLinkField {
  int32_t FieldNo = 0;
  std::string Link;  // "%f<k>" stands for column k's plain text in the same row
  bool BlankTarget = false;
};

class TSQLTable {
 public:
  // No database work happens here. params are bound to ":name" placeholders of sql.
  TSQLTable(std::string connectionString, std::string sql, const platform::Clock& clock,
            std::vector<TDbParam> params = {});

  TFieldSet MBFields;
  TFieldSet KBFields;
  TFieldSet HiddenFields;
  // Formats beyond the MB and KB ones; MB and KB win where a column is in both.
  TFieldSet SizeFields;      // bytes scaled per cell (B, KiB, MiB ...), exact count as title
  TFieldSet DateFields;      // day numbers as the locale's short date
  TFieldSet DateTimeFields;  // date-times as the locale's short date and 24-hour time
  TFieldSet HostFields;      // host names and addresses that wrap only after "." or ":"
  // The number of this table among those its page created (1 for the first); names it
  // in a CSV download.
  int Index = 0;

  // Appends a link definition; for a column only the first definition counts.
  void AddLinkField(int32_t fieldNo, std::string link, bool blankTarget);

  // Appends a title definition; for a column only the first definition counts.
  void AddTitleField(int32_t fieldNo, std::string pattern);

  // Runs the query and returns the whole result as CSV (RFC 4180): a header row of the
  // shown columns, then one line per row. Sizes (MB, KB and size columns) are the exact
  // byte counts, dates ISO 8601, texts unescaped (see CsvTextField). Errors throw.
  // The link and title lists are emptied as by Execute.
  std::string ExecuteCsv();

  // Runs the query and returns the table text (every line ended by CR LF), or the error
  // paragraph alone. The link list is empty afterwards in every case; the sets stay.
  std::string Execute();

  // The content of one shown cell of row (column f): MB/KB/plain text, as a link when a
  // definition names f. Throws EConvertError for an MB/KB value that is no number.
  std::string RenderCell(const TDbResultSet& result, const std::vector<TDbValue>& row, int f) const;

  static bool IsNumericField(const TDbField& field);

  const std::vector<TSQLLinkField>& LinkFields() const { return links_; }

 private:
  std::vector<TSQLLinkField> links_;
  std::vector<TSQLTitleField> titles_;
  std::string connectionString_;
  std::string sql_;
  std::vector<TDbParam> params_;
  const platform::Clock& clock_;
};

// The yellow paragraph that stands in for a result when a query fails: the error's
// class name and its (HTML-escaped) message.
std::string ReportErrorParagraph(const std::exception& e);

// A value as a plain cell shows it: null empty, date columns as local date-time text,
// reals with the locale's decimal separator. Not escaped.
std::string PlainValueText(const TDbField& field, const TDbValue& value);

// A value as a number for the MB/KB and chart columns; a null or a text that is no
// number throws EConvertError.
double ValueAsNumber(const TDbValue& value);

// Replaces each "%f<k>" of a link pattern by escaped plain text of column k, reading
// the longest column number that exists (so "%f12" is column 12 when there are 13
// columns), in one pass so substituted values are never scanned again.
std::string ExpandLinkPattern(const std::string& pattern, const TDbResultSet& result,
                              const std::vector<TDbValue>& row);
