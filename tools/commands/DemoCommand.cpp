// logdb demo: a client session of several workstations, written through the library as a host
// writes it, then a look at what the store holds.
#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "VStr.h"
#include "tools/commands/Command.h"
#include "tools/common/ToolError.h"
#include "tools/output/CProgressBar.h"
#include "tools/store/CEntryTally.h"
#include "tools/store/CStoreReader.h"
#include "tools/store/CStoreWriter.h"
#include "tools/store/LogEntryFields.h"
#include "tools/terminal/CInterruptGuard.h"
#include "tools/text/ToolText.h"
#include "tools/text/ToolTime.h"

namespace logdb_tool {

namespace {

// The strings are literals and are not owned. channels must not be empty, since a session picks
// one by remainder of its size.
struct Device {
  const char* szID;
  const char* szName;
  int nType;
  std::vector<const char*> channels;
};

// Sessions pick by index from a seeded generator, so adding or reordering devices changes the
// entries that every later run produces.
const std::vector<Device>& Devices() {
  static const std::vector<Device> devices = {
      {"NVR-01", "Lobby NVR", 2, {"Entrance", "Reception", "Elevator Hall", "Corridor 1F"}},
      {"DVR-07", "Parking Lot DVR", 1, {"Gate In", "Gate Out", "Level B1", "Level B2"}},
      {"IPC-112", "Loading Dock IPC", 3, {"Dock Door 3"}},
      {"DOME-04", "Main Gate PTZ Dome", 13, {"Main Gate"}},
      {"IPC-230", "Server Room IPC", 3, {"Rack Row A"}},
      {"ENC-02", "Warehouse Encoder", 6, {"Aisle 4", "Aisle 7", "Back Door"}},
  };
  return devices;
}

const char* const kUsers[] = {"admin", "operator1", "operator2", "guard.night"};
const char* const kWorkstations[] = {"WS-CONTROL-1", "WS-CONTROL-2", "WS-GATEHOUSE", "WS-NOC"};

// Weighted events of a monitoring shift; logins and logouts frame each thread's session.
struct WeightedEvent {
  int nCode;
  int nWeight;
};
// Pairs of event code and weight. The weights add up to 98, so code 14 with weight 20 makes up
// about a fifth of the picks. Codes 1 and 2 are left out because a session places them itself, at
// its start and end.
const WeightedEvent kEvents[] = {{3, 18}, {4, 16}, {5, 7},  {6, 6},   {7, 12}, {8, 1},  {9, 1},  {10, 1},
                                 {11, 2}, {12, 4}, {13, 3}, {14, 20}, {15, 2}, {16, 1}, {17, 1}, {18, 3}};

void Fill(Movrel::ClientLogInfo& e, int nCode, int64_t nTime, const char* szUser, const Device& dev,
          const char* szChannel, int nChannel, const char* szNote) {
  const bool bAlarm = nCode >= 13;
  e.nOperTime = nTime;
  e.nDecrInfo = nCode;
  // The texts are looked up from the codes, so code and text of an entry agree. Each copy is given
  // the size of its target field.
  vorn::VStr::strcpy_x(e.szDecrInfo, sizeof(e.szDecrInfo), CodeText(Dict::kEvent, nCode).c_str());
  e.nLogType = bAlarm ? 3 : (nCode == 16 || nCode == 17 ? 1 : 2);
  vorn::VStr::strcpy_x(e.szLogType, sizeof(e.szLogType), CodeText(Dict::kLogType, e.nLogType).c_str());
  // From code 13 up the entry carries no user: event 14 is stored with an empty name, event 5 with
  // the name of the session's user.
  vorn::VStr::strcpy_x(e.szUserName, sizeof(e.szUserName), bAlarm ? "" : szUser);
  vorn::VStr::strcpy_x(e.szDevID, sizeof(e.szDevID), dev.szID);
  vorn::VStr::strcpy_x(e.szDevName, sizeof(e.szDevName), dev.szName);
  e.nDevType = dev.nType;
  vorn::VStr::strcpy_x(e.szDevType, sizeof(e.szDevType), CodeText(Dict::kDeviceType, dev.nType).c_str());
  // nChannel counts from 0 and the id from 1: the first channel of NVR-01 is NVR-01-CH01.
  vorn::VStr::sprintf_x(e.szChnlID, sizeof(e.szChnlID), "%s-CH%02d", dev.szID, nChannel + 1);
  vorn::VStr::strcpy_x(e.szChnlName, sizeof(e.szChnlName), szChannel);
  vorn::VStr::strcpy_x(e.szNote, sizeof(e.szNote), szNote);
}

// One workstation's session: login, a shift of operations and alarms, logout; played an entry at a
// time, so that the threads can be stopped between rounds.
class CSession {
 public:
  // The seed depends on the thread number alone, so a session makes the same choices in each run.
  // Users and workstations repeat after four threads: thread 5 has those of thread 1. Starts are 7
  // seconds apart, so thread 2 begins 14 seconds after nStart.
  CSession(int nThread, int nEntries, int64_t nStart)
      : m_rng(1234u + static_cast<unsigned>(nThread)),
        m_szUser(kUsers[nThread % 4]),
        m_szStation(kWorkstations[nThread % 4]),
        m_nEntries(nEntries),
        m_nTime(nStart + nThread * 7) {
    std::vector<int> weights;
    for (const auto& ev : kEvents) weights.push_back(ev.nWeight);
    m_pickEvent = std::discrete_distribution<int>(weights.begin(), weights.end());
  }

  bool Done() const { return m_nPlayed >= m_nEntries; }
  // When its next entry happens.
  int64_t NextTime() const { return m_nTime; }

  // Call only while Done() is false. The random draws run in a fixed order (device, channel,
  // event, note, time step), and moving or adding one shifts everything drawn after it. The caller
  // must keep calls in turn, as nothing here is locked.
  void Next(Movrel::ClientLogInfo* pEntry) {
    // Both bounds of this distribution are included, hence size() - 1 for the last index.
    std::uniform_int_distribution<size_t> pickDevice(0, Devices().size() - 1);
    std::uniform_int_distribution<int> step(2, 25);
    char szNote[256];
    const Device& dev = Devices()[pickDevice(m_rng)];
    const int nChannel = static_cast<int>(m_rng() % dev.channels.size());
    int nCode;
    // The first entry is code 1 and the last is code 2, with weighted picks between. A session of
    // three plays 1, a pick, 2. The first test wins, so a session needs at least two entries to
    // have both.
    if (m_nPlayed == 0)
      nCode = 1;
    else if (m_nPlayed == m_nEntries - 1)
      nCode = 2;
    else
      nCode = kEvents[m_pickEvent(m_rng)].nCode;
    switch (nCode) {
      case 1:
      case 2:
        vorn::VStr::sprintf_x(szNote, sizeof(szNote), "from %s", m_szStation);
        break;
      case 7:
        // The remainder is 0 to 7, so presets run from 1 to 8.
        vorn::VStr::sprintf_x(szNote, sizeof(szNote), "preset %u", 1 + static_cast<unsigned>(m_rng() % 8));
        break;
      case 14:
        vorn::VStr::sprintf_x(szNote, sizeof(szNote), "motion in zone %u", 1 + static_cast<unsigned>(m_rng() % 4));
        break;
      case 13:
        vorn::VStr::strcpy_x(szNote, sizeof(szNote), "signal lost");
        break;
      case 16:
        vorn::VStr::strcpy_x(szNote, sizeof(szNote), "disk 2 at 100%");
        break;
      case 12:
        vorn::VStr::strcpy_x(szNote, sizeof(szNote), "search of the last 24 hours");
        break;
      default:
        // The buffer starts uninitialised and Fill copies it for each code, so codes without a
        // note need it ended here.
        szNote[0] = '\0';
    }
    Fill(*pEntry, nCode, m_nTime, m_szUser, dev, dev.channels[static_cast<size_t>(nChannel)], nChannel, szNote);
    ++m_nPlayed;
    // A step is 2 to 25 seconds, 13.5 on average, which is where the 14 seconds per entry in
    // RunDemo's start time fit in. Because it is never 0, times within a session strictly rise.
    m_nTime += step(m_rng);
  }

 private:
  std::mt19937 m_rng;
  // Yields an index into kEvents, not an event code.
  std::discrete_distribution<int> m_pickEvent;
  const char* m_szUser;
  const char* m_szStation;
  int m_nEntries;
  int m_nPlayed = 0;
  // Time of the entry still to be played; the turn order between sessions is decided by it.
  int64_t m_nTime;
};

// One line of an entry for the look at the store.
void PrintEntry(const LogRow& row) {
  std::printf("  %6lld  %s  %-11s %-14s %-20s %-14s %s\n", static_cast<long long>(row.nID),
              FormatTime(row.nOperTime).c_str(), Printable(row.user).c_str(), Printable(row.decrInfo).c_str(),
              Printable(row.devName).c_str(), Printable(row.chnlName).c_str(), Printable(row.note).c_str());
}

// Prints each entry the filter selects, in the order asked for, at most nLimit of them.
void PrintEntries(const ILogReader& reader, const ReadFilter& filter, RowOrder eOrder, long long nLimit) {
  RowPaging paging;
  paging.nLimit = nLimit;
  std::unique_ptr<IRowCursor> pRows = reader.Rows(filter, eOrder, RowIds(), paging);
  LogRow row;
  while (pRows->Next(&row)) PrintEntry(row);
  if (pRows->Failed()) pRows->Fail("reading the store");
}

// The session whose entry comes next (the earliest next entry); -1 when none is left.
int NextSession(const std::vector<CSession>& sessions) {
  int nBest = -1;
  for (size_t i = 0; i < sessions.size(); ++i) {
    if (sessions[i].Done()) continue;
    if (nBest < 0 || sessions[i].NextTime() < sessions[static_cast<size_t>(nBest)].NextTime()) {
      nBest = static_cast<int>(i);
    }
  }
  return nBest;
}

// The workstations' sessions: nEntries shared among nThreads, the session ending about now (entries
// are some 14 s apart). *pnStart receives its start, in seconds since 1970.
std::vector<CSession> MakeSessions(int nEntries, int nThreads, int64_t* pnStart) {
  const int64_t nStart = Now() - static_cast<int64_t>(nEntries / nThreads) * 14 - 60;
  std::vector<CSession> sessions;
  for (int t = 0; t < nThreads; ++t)
    sessions.emplace_back(t, nEntries / nThreads + (t < nEntries % nThreads ? 1 : 0), nStart);
  *pnStart = nStart;
  return sessions;
}

// One round of the threads writing at once, one thread per session, at most nPerRound entries in
// all: the threads take turns in the order their entries happen, as the workstations' clocks would
// have it, so the store's ids follow time and every run writes the same store. Returns the entries
// queued; the store is open for the round.
int PlayRound(CStoreWriter& store, std::vector<CSession>& sessions, int nPerRound) {
  std::mutex turnMutex;
  std::condition_variable turnTaken;
  int nRound = 0;
  std::vector<std::thread> threads;
  for (size_t t = 0; t < sessions.size(); ++t) {
    threads.emplace_back([&, t] {
      std::unique_lock<std::mutex> lock(turnMutex);
      for (;;) {
        turnTaken.wait_for(lock, std::chrono::milliseconds(50), [&] {
          return nRound >= nPerRound || sessions[t].Done() || NextSession(sessions) == static_cast<int>(t) ||
                 CInterruptGuard::Interrupted();
        });
        if (nRound >= nPerRound || sessions[t].Done() || CInterruptGuard::Interrupted()) break;
        if (NextSession(sessions) != static_cast<int>(t)) continue;
        Movrel::ClientLogInfo e;
        sessions[t].Next(&e);
        store.Add(e);  // queued in turn: the library's worker writes them in this order
        ++nRound;
        turnTaken.notify_all();
      }
      turnTaken.notify_all();
    });
  }
  for (auto& t : threads) t.join();
  return nRound;
}

// What a play of the sessions queued and what of it the library could not write.
struct PlayResult {
  int nQueued = 0;
  int nFailed = 0;
};

// Plays the sessions in rounds until nEntries are queued or the run is interrupted, each round
// drained by closing the library: the progress and the final number are what the library wrote,
// whatever else happens to the file.
PlayResult PlaySessions(CStoreWriter& store, std::vector<CSession>& sessions, int nEntries) {
  const int nPerRound = 250 * static_cast<int>(sessions.size());
  PlayResult result;
  CProgressBar progress(nEntries, "Writing");
  while (result.nQueued < nEntries && !CInterruptGuard::Interrupted()) {
    store.Open();
    result.nQueued += PlayRound(store, sessions, nPerRound);
    result.nFailed += store.Close();
    progress.Update(result.nQueued - result.nFailed);
  }
  return result;
}

// The number of entries of each event in the store.
void PrintEventCounts(const CEntryTally& tally) {
  std::printf("Entries per event in the store:\n");
  for (const auto& event : tally.Events()) {
    const std::string name = CodeText(Dict::kEvent, static_cast<int>(event.first));
    std::printf("  %-15s %6lld\n", name.empty() ? std::to_string(event.first).c_str() : name.c_str(), event.second);
  }
}

// A look at the store, read from the file once the library has closed it: the events, the newest
// entries and the motion at the loading dock. Returns the number of entries.
long long ShowStore(const std::string& path) {
  CStoreReader reader(path);
  reader.Open();
  CEntryTally tally;
  reader.Tally(ReadFilter(), TallyFields::kCounts, tally, "counting");
  PrintEventCounts(tally);
  std::printf("\nThe newest entries:\n");
  PrintEntries(reader, ReadFilter(), RowOrder::kNewestFirst, 8);
  ReadFilterOptions dock;
  dock.codes = {"14"};
  dock.grep = "loading dock";
  dock.bGrep = true;
  const ReadFilter atTheDock = MakeReadFilter(dock);
  std::printf("\nMotion detected at the loading dock: %lld entries; the first five:\n", reader.CountEntries(atTheDock));
  PrintEntries(reader, atTheDock, RowOrder::kOldestFirst, 5);
  return tally.Total();
}

// The commands to look further, for a session that started at nStart.
void PrintNextSteps(const std::string& shown, long long nTotal, int64_t nStart) {
  std::printf("\nThe store is %s (%lld entries). Look into it with:\n", shown.c_str(), nTotal);
  std::printf("  logdb list --last 20\n");
  std::printf("  logdb list --code \"motion detect\" --keyword \"loading dock\" --from %s\n",
              FormatTime(nStart).substr(0, 10).c_str());
  std::printf("  logdb count --code \"user login\" --code \"user logout\"\n");
  std::printf("  logdb list --format json --last 5\n");
}

int RunDemo(const StoreOptions& so, int nEntries, int nThreads) {
  if (nThreads < 1 || nThreads > 64) throw UsageError("--threads must be between 1 and 64");
  if (nEntries < nThreads * 2) throw UsageError("--entries must be at least twice --threads");

  CStoreWriter store(so);
  const std::string shown = Printable(store.Path());
  std::printf("Playing a client session: %d workstations log %d entries into %s\n", nThreads, nEntries, shown.c_str());
  std::fflush(stdout);

  int64_t nStart = 0;
  std::vector<CSession> sessions = MakeSessions(nEntries, nThreads, &nStart);
  CInterruptGuard interrupt;
  const PlayResult played = PlaySessions(store, sessions, nEntries);
  if (CInterruptGuard::Interrupted()) {
    std::fprintf(stderr, "logdb: interrupted: %d of %d entries written to %s\n", played.nQueued - played.nFailed,
                 nEntries, shown.c_str());
    return CInterruptGuard::ExitCode();
  }
  if (played.nFailed > 0) {
    throw ToolError(kExitFailed, std::to_string(played.nFailed) + " entries could not be written");
  }
  std::printf("%d entries written.\n\n", nEntries);

  const long long nTotal = ShowStore(store.Path());
  PrintNextSteps(shown, nTotal, nStart);
  return kExitOk;
}

}  // namespace

CommandRunner AddDemoCommand(CLI::App& app, const StoreOptions& store, bool) {
  struct Parsed {
    int nEntries = 3000;
    int nThreads = 4;
  };
  // Shared with the runner because CLI11 writes the two numbers during parsing, after this
  // function has returned. The values set in Parsed stand when an option is not given.
  auto p = std::make_shared<Parsed>();
  CLI::App* pDemo = app.add_subcommand("demo", "Play a realistic client session into the store, then look at it");
  pDemo->add_option("--entries", p->nEntries, "Entries to write (default: 3000)");
  pDemo->add_option("--threads", p->nThreads, "Client threads writing at once (default: 4)");
  return [&store, p]() -> int { return RunDemo(store, p->nEntries, p->nThreads); };
}

}  // namespace logdb_tool
