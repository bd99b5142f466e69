-- The Trawlmeter database as it is delivered: empty tables and their indexes. The
-- build turns this file into the empty trawlmeter.db beside the executable; the service
-- itself never creates a table or an index.
--
-- Dates are REAL days since 1899-12-30 (time of day as the fraction) in columns
-- declared DATETIME, so reports see them as dates. Byte counters are declared BIGINT:
-- they hold 64-bit sums. IDs are AUTOINCREMENT so that an ID freed by maintenance is
-- never handed to a new row. Column order is part of the contract with the report
-- scripts, which address result columns by number.

CREATE TABLE Users (
  User_ID INTEGER PRIMARY KEY AUTOINCREMENT,
  User_Name VARCHAR(255) NOT NULL DEFAULT '',
  User_Domain VARCHAR(255) NOT NULL DEFAULT ''
);
CREATE UNIQUE INDEX Users_Name ON Users (User_Name, User_Domain);

CREATE TABLE Workstations (
  Workstation_ID INTEGER PRIMARY KEY AUTOINCREMENT,
  Workstation_Name VARCHAR(255) NOT NULL DEFAULT '',
  IP_Address VARCHAR(45) NOT NULL DEFAULT ''
);
CREATE UNIQUE INDEX Workstations_Address ON Workstations (IP_Address);

-- Host names that differ only in letter case are one host.
CREATE TABLE Hosts (
  Host_ID INTEGER PRIMARY KEY AUTOINCREMENT,
  Host_Name VARCHAR(255) COLLATE NOCASE NOT NULL DEFAULT '',
  IP_Address VARCHAR(45) NOT NULL DEFAULT ''
);
CREATE UNIQUE INDEX Hosts_Name ON Hosts (Host_Name);

CREATE TABLE Connections (
  User_ID INTEGER NOT NULL,
  Workstation_ID INTEGER NOT NULL,
  Host_ID INTEGER NOT NULL,
  Resource VARCHAR(250) NOT NULL DEFAULT '',
  Protocol INTEGER NOT NULL DEFAULT 0,
  Port INTEGER NOT NULL DEFAULT 0,
  Access_Time DATETIME NOT NULL,
  Duration INTEGER NOT NULL DEFAULT 0,
  Bytes_Recv BIGINT NOT NULL DEFAULT 0,
  Bytes_Sent BIGINT NOT NULL DEFAULT 0
);
-- Retention deletes and date-range reports.
CREATE INDEX Connections_Time ON Connections (Access_Time);
-- Per-workstation reports, usually within a date range.
CREATE INDEX Connections_Workstation ON Connections (Workstation_ID, Access_Time);
-- Per-host reports, and maintenance's test whether a host is still referred to. It
-- carries the time and byte columns so that the monthly top-hosts report sums a month
-- from the index alone, in host order, without sorting a million rows.
CREATE INDEX Connections_Host ON Connections (Host_ID, Access_Time, Bytes_Recv, Bytes_Sent);

CREATE TABLE Traffic (
  Traffic_Date DATETIME NOT NULL,
  Traffic_Hour INTEGER NOT NULL,
  User_ID INTEGER NOT NULL,
  Workstation_ID INTEGER NOT NULL,
  ICMP_Recv BIGINT NOT NULL DEFAULT 0,
  ICMP_Sent BIGINT NOT NULL DEFAULT 0,
  TCP_Recv BIGINT NOT NULL DEFAULT 0,
  TCP_Sent BIGINT NOT NULL DEFAULT 0,
  UDP_Recv BIGINT NOT NULL DEFAULT 0,
  UDP_Sent BIGINT NOT NULL DEFAULT 0
);
-- The row key the writer adds to; it also serves reports filtered by date.
CREATE UNIQUE INDEX Traffic_Key ON Traffic (Traffic_Date, Traffic_Hour, User_ID, Workstation_ID);
CREATE INDEX Traffic_Workstation ON Traffic (Workstation_ID, Traffic_Date);

-- Capture statistics of the monitored interface, one row per hour: frames that reached
-- the capture (the dropped ones included), frames the kernel dropped because the
-- capture buffer was full, and frames the interface dropped before the capture saw
-- them. They tell whether the hour's figures are complete.
CREATE TABLE Capture_Stats (
  Stats_Date DATETIME NOT NULL,
  Stats_Hour INTEGER NOT NULL,
  Packets_Received BIGINT NOT NULL DEFAULT 0,
  Packets_Dropped BIGINT NOT NULL DEFAULT 0,
  Interface_Dropped BIGINT NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX Capture_Stats_Key ON Capture_Stats (Stats_Date, Stats_Hour);

-- Connections summed per remote host and day, so the top-hosts reports read a few
-- thousand sums instead of every connection of the day or month. Host_Day is the whole
-- day number of Access_Time. The writer adds each pass's connections in the pass's own
-- transaction (one row update per host and day, not one per connection); the trigger
-- below takes deleted connections off again.
CREATE TABLE Host_Days (
  Host_Day INTEGER NOT NULL,
  Host_ID INTEGER NOT NULL,
  Connections INTEGER NOT NULL DEFAULT 0,
  Bytes_Recv BIGINT NOT NULL DEFAULT 0,
  Bytes_Sent BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (Host_Day, Host_ID)
) WITHOUT ROWID;
CREATE TRIGGER Host_Days_Remove AFTER DELETE ON Connections BEGIN
  UPDATE Host_Days SET Connections = Connections - 1, Bytes_Recv = Bytes_Recv - OLD.Bytes_Recv,
    Bytes_Sent = Bytes_Sent - OLD.Bytes_Sent
  WHERE Host_Day = CAST(OLD.Access_Time AS INTEGER) AND Host_ID = OLD.Host_ID;
  DELETE FROM Host_Days
  WHERE Host_Day = CAST(OLD.Access_Time AS INTEGER) AND Host_ID = OLD.Host_ID AND Connections <= 0;
END;

-- The schema version this file makes (see DbUpgrade.cpp); a database made from an
-- earlier one is brought up to it in place when the service opens it.
PRAGMA user_version = 4;
