// logdb demo: a client session of several workstations, written through the library as a host
// writes it, then a look at what the store holds.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "CProgressBar.h"
#include "Commands.h"
#include "ToolError.h"
#include "ToolTime.h"
#include "VStr.h"

namespace logdb_tool {

namespace {

struct Device {
  const char* szID;
  const char* szName;
  int nType;
  std::vector<const char*> channels;
};

// Built on the first call and not changed after that, so the session threads can share it and hold
// references into it. Each device needs at least one channel, since PlaySession takes a random
// number modulo the channel count.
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
// The weights are relative and add up to 98: code 14 with 20 is drawn about once in five, code 8
// with 1 about once in a hundred.
const WeightedEvent kEvents[] = {{3, 18}, {4, 16}, {5, 7}, {6, 6}, {7, 12}, {8, 1}, {9, 1}, {10, 1}, {11, 2},
                                 {12, 4}, {13, 3}, {14, 20}, {15, 2}, {16, 1}, {17, 1}, {18, 3}};

void Fill(Movrel::ClientLogInfo& e, int nCode, int64_t nTime, const char* szUser, const Device& dev,
          const char* szChannel, int nChannel, const char* szNote) {
  const bool bAlarm = nCode >= 13;
  e.nOperTime = nTime;
  e.nDecrInfo = nCode;
  vorn::VStr::strcpy_x(e.szDecrInfo, sizeof(e.szDecrInfo), CodeText(Dict::kEvent, nCode).c_str());
  e.nLogType = bAlarm ? 3 : (nCode == 16 || nCode == 17 ? 1 : 2);
  vorn::VStr::strcpy_x(e.szLogType, sizeof(e.szLogType), CodeText(Dict::kLogType, e.nLogType).c_str());
  // Entries from code 13 on carry no user name.
  vorn::VStr::strcpy_x(e.szUserName, sizeof(e.szUserName), bAlarm ? "" : szUser);
  vorn::VStr::strcpy_x(e.szDevID, sizeof(e.szDevID), dev.szID);
  vorn::VStr::strcpy_x(e.szDevName, sizeof(e.szDevName), dev.szName);
  e.nDevType = dev.nType;
  vorn::VStr::strcpy_x(e.szDevType, sizeof(e.szDevType), CodeText(Dict::kDeviceType, dev.nType).c_str());
  // Channels are numbered from 1 in the ID: index 0 of NVR-01 gives "NVR-01-CH01".
  vorn::VStr::sprintf_x(e.szChnlID, sizeof(e.szChnlID), "%s-CH%02d", dev.szID, nChannel + 1);
  vorn::VStr::strcpy_x(e.szChnlName, sizeof(e.szChnlName), szChannel);
  vorn::VStr::strcpy_x(e.szNote, sizeof(e.szNote), szNote);
}

// One workstation's session: login, a shift of operations and alarms, logout.
void PlaySession(CLogStore& store, int nThread, int nEntries, int64_t nStart, std::atomic<int>& nQueued) {
  // A fixed seed per thread makes the threads differ from one another, while the same arguments
  // repeat the same events on the next run; just the times move with nStart.
  std::mt19937 rng(1234u + static_cast<unsigned>(nThread));
  std::vector<int> weights;
  for (const auto& ev : kEvents) weights.push_back(ev.nWeight);
  std::discrete_distribution<int> pickEvent(weights.begin(), weights.end());
  std::uniform_int_distribution<size_t> pickDevice(0, Devices().size() - 1);
  std::uniform_int_distribution<int> step(2, 25);
  // Users and workstations repeat after four threads: thread 4 gets the same pair as thread 0.
  const char* szUser = kUsers[nThread % 4];
  const char* szStation = kWorkstations[nThread % 4];
  // Starts are 7 seconds apart, so thread 3 begins 21 seconds after thread 0.
  int64_t nTime = nStart + nThread * 7;
  char szNote[256];

  for (int i = 0; i < nEntries; ++i) {
    const Device& dev = Devices()[pickDevice(rng)];
    const int nChannel = static_cast<int>(rng() % dev.channels.size());
    int nCode;
    // A login first and a logout last take at least two entries, which RunDemo makes sure of for
    // each thread.
    if (i == 0) nCode = 1;
    else if (i == nEntries - 1) nCode = 2;
    else nCode = kEvents[pickEvent(rng)].nCode;
    switch (nCode) {
      case 1: case 2: vorn::VStr::sprintf_x(szNote, sizeof(szNote), "from %s", szStation); break;
      case 7: vorn::VStr::sprintf_x(szNote, sizeof(szNote), "preset %u", 1 + static_cast<unsigned>(rng() % 8)); break;
      case 14: vorn::VStr::sprintf_x(szNote, sizeof(szNote), "motion in zone %u", 1 + static_cast<unsigned>(rng() % 4)); break;
      case 13: vorn::VStr::strcpy_x(szNote, sizeof(szNote), "signal lost"); break;
      // Copied rather than formatted, as a format string would take the percent sign for the start
      // of a conversion.
      case 16: vorn::VStr::strcpy_x(szNote, sizeof(szNote), "disk 2 at 100%"); break;
      case 12: vorn::VStr::strcpy_x(szNote, sizeof(szNote), "search of the last 24 hours"); break;
      // Clears the note of the round before, since all rounds share the buffer.
      default: szNote[0] = '\0';
    }
    Movrel::ClientLogInfo e;
    Fill(e, nCode, nTime, szUser, dev, dev.channels[static_cast<size_t>(nChannel)], nChannel, szNote);
    store.Add(e);
    ++nQueued;
    // Adds 2 to 25 seconds, 13.5 on average, which RunDemo allows for with 14 seconds per entry
    // when it sets nStart: for 1000 entries on 4 threads the start lies 250 * 14 + 60 = 3560
    // seconds back.
    nTime += step(rng);
  }
}

}  // namespace

int RunDemo(const StoreOptions& so, int nEntries, int nThreads) {
  if (nThreads < 1 || nThreads > 64) throw UsageError("--threads must be between 1 and 64");
  if (nEntries < nThreads * 2) throw UsageError("--entries must be at least twice --threads");

  CLogStore store(so.dir, so.name);
  store.Open();
  std::printf("Playing a client session: %d workstations log %d entries into %s\n", nThreads, nEntries,
              store.Path().c_str());
  std::fflush(stdout);

  // The session ends about now (entries are some 14 s apart); the unit is seconds since 1970.
  const int64_t nStart = Now() - static_cast<int64_t>(nEntries / nThreads) * 14 - 60;
  Filter session;
  session.nFrom = nStart;
  session.codes = EveryEvent();
  // Taken before any thread starts: entries already in the store from nStart on would otherwise be
  // counted as written by this run.
  const int nBefore = store.Count(session);

  std::atomic<int> nQueued{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < nThreads; ++t) {
    // The remainder goes one each to the first threads: 10 entries on 4 threads are split 3, 3, 2,
    // 2.
    const int nMine = nEntries / nThreads + (t < nEntries % nThreads ? 1 : 0);
    // t and nMine are copied because they differ in each round of the loop; the rest is shared by
    // reference.
    threads.emplace_back([&, t, nMine] { PlaySession(store, t, nMine, nStart, nQueued); });
  }
  {
    // The inner block ends the bar's life before the summary is printed.
    CProgressBar progress(nEntries, "Writing");
    for (;;) {
      const int nWritten = store.Count(session) - nBefore;
      progress.Update(nWritten);
      // Failures count towards the end, or one lost entry would keep this loop waiting.
      if (nWritten + store.WriteFailures() >= nEntries) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // Joined before Close, so that no session thread can still call Add on a closing store.
  for (auto& t : threads) t.join();
  const int nFailed = store.Close();  // every entry is in the file once this returns
  if (nFailed > 0) throw ToolError(kExitFailed, std::to_string(nFailed) + " entries could not be written");
  std::printf("%d entries written.\n\n", nEntries);

  // Opened again for the queries below, which read what the session left in the file.
  store.Open();
  Filter all;
  all.codes = EveryEvent();
  std::printf("Entries per event in the store:\n");
  for (const auto& code : all.codes) {
    Filter one;
    one.codes[0] = code.second;
    const int n = store.Count(one);
    if (n > 0) std::printf("  %-15s %6d\n", CodeText(Dict::kEvent, code.second).c_str(), n);
  }

  const int nTotal = store.Count(all);
  std::printf("\nThe newest entries:\n");
  // The offset comes from the count: of 100 entries the listing starts at 92, and with fewer than
  // 8 it is held at 0.
  PrintTable(store.List(all, std::max(0, nTotal - 8), 8));

  // The copy brings every event code along, so they must be cleared before code 14 is put in;
  // otherwise other events would be counted too.
  Filter dock = all;
  dock.bKeyword = true;
  dock.keyword = "loading dock";
  dock.codes.clear();
  dock.codes[0] = 14;
  const int nDock = store.Count(dock);
  std::printf("\nMotion detected at the loading dock: %d entries; the first five:\n", nDock);
  PrintTable(store.List(dock, 0, 5));
  store.Close();

  std::printf("\nThe store is %s (%d entries). Look into it with:\n", store.Path().c_str(), nTotal);
  std::printf("  logdb list --last 20\n");
  std::printf("  logdb list --code \"motion detect\" --keyword \"loading dock\" --from %s\n",
              FormatTime(nStart).substr(0, 10).c_str());
  std::printf("  logdb count --code \"user login\" --code \"user logout\"\n");
  std::printf("  logdb list --format json --last 5\n");
  return kExitOk;
}

}  // namespace logdb_tool
