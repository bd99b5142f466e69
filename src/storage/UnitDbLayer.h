// The database writer: a worker thread that drains StoreQueue into Connections rows and
// adds every traffic record older than 15 seconds to its Traffic row, turning users,
// workstations and hosts into row IDs through three caches. It also runs database
// maintenance (first pass, then once a night) and reconnects when the settings change.
//
// Each pass writes in one transaction. A pass the database refuses (read-only, disk
// full, locked) is rolled back and its records are kept (connections back at the front
// of StoreQueue, traffic records with the writer) for the next pass, however long that
// takes: the first failure of a run of them is logged, and so is the pass that goes
// through again. What waits is bounded: traffic records are merged per workstation and
// hour, and connection records past a bound are dropped with a log line. A database
// file deleted while open is written back to its path at the next pass. Maintenance
// failures (deletions, compaction) are logged and leave the file as it was.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "accounting/UnitCaptureStats.h"
#include "accounting/UnitCustomTypes.h"

class TTrafficList;
class TTrawlSettings;
struct TNameSources;

class TDbLayer {
 public:
  // Opens the database through RefreshSettings (falling back to the default database;
  // LogFatal when that fails too) and starts the thread unless startThread is false
  // (tests and replay may drive passes by hand with RunPass). With captureStats, each
  // pass also adds the capture statistics records queued there to their hours' rows
  // and logs a line for each record with drops.
  TDbLayer(TTrawlSettings& settings, TConnectionQueue& storeQueue, TTrafficList& trafficList,
           TEventLogger& logger, const platform::Clock& clock, bool startThread = true,
           TCaptureStatsQueue* captureStats = nullptr);
  // Stops the thread (as StopAndFlush does) if it still runs.
  ~TDbLayer();
  TDbLayer(const TDbLayer&) = delete;
  TDbLayer& operator=(const TDbLayer&) = delete;

  // The number of connection records held while the database refuses writes, past
  // which newer ones are dropped (tests make it small).
  void SetHeldConnectionLimit(size_t limit);

  // Reconnects to the database named by the settings (any thread; waits for a pass in
  // progress). Logs "Database = ..." with any password left out.
  void RefreshSettings();

  // One pass of the loop: write the queued connections and the due traffic records,
  // then maintenance when due. Returns when the pass is done.
  void RunPass();

  // A pass in two halves, for a caller that runs the statements on a thread of its own
  // (the replay): TakeDue takes out, on the calling thread, what RunPass would write at
  // this moment, with the clock's readings; WriteTaken writes batches and then runs
  // maintenance when it was due at their readings. Batches must be written in the order
  // they were taken; several given at once go into one transaction (fewer commits for a
  // writer that has fallen behind), each batch's rows in the order one pass would write
  // them. Batches the database refuses are put back as RunPass does (their connections
  // at the front of StoreQueue).
  struct TBatch {
    std::vector<ConnectionPtr> Connections;
    std::vector<TrafficPtr> Traffic;
    std::vector<TCaptureStatsRecord> CaptureStats;
    uint32_t Tick = 0;
    double Now = 0;
  };
  TBatch TakeDue();
  void WriteTaken(std::vector<TBatch> batches);

  // Clean stop: ends the loop, then writes everything still queued and every traffic
  // record whatever its age. Safe to call more than once.
  void StopAndFlush();

  // Workstation names: while its switch is on, a workstation whose row is still named by
  // its address is given the name these sources know for it (DHCP, reverse DNS). Null
  // (the default) leaves names alone. Not owned; any thread.
  void SetNameSources(TNameSources* names);

  // How long compaction waits for other connections of this process (report queries)
  // to close before it gives up for this night. Default 10 seconds.
  void SetCompactionWait(std::chrono::milliseconds wait);

  // Counters for the replay summary and benchmarks.
  uint64_t ConnectionsWritten() const;
  uint64_t TrafficRecordsWritten() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The file named by a "Provider=SQLite;Data Source=<path>" connection string (provider
// compared without regard to case), or nothing for another provider or no Data Source.
bool ExtractDbFileName(const std::string& connectionString, std::string& fileName);
