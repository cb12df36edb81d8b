// A host's whole sequence against the installed library: start-up, open, write, list, count, prune,
// shutdown, and the store read back after a restart. Exits 0 when every step gave what it should.
#include <LogDB.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

using namespace Movrel;

namespace {

int g_nFailures = 0;

// A failed step does not end the run, so the output shows the result of the later steps too.
void Check(bool bOk, const char* szWhat) {
  std::printf("%s: %s\n", bOk ? "ok" : "FAILED", szWhat);
  if (!bOk) ++g_nFailures;
}

// The call's own result is dropped: if it fails without setting n, the -1 matches no expected
// count.
int Count(IClientLogSearchComponent* pLog, const LogCodeMap& codes) {
  int n = -1;
  pLog->GetClientLogCount(1, INT64_MAX, nullptr, &codes, &n);
  return n;
}

}  // namespace

// The counts are exact, so the directory must not already hold entries in this store.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: host_check DIRECTORY/\n");
    return 2;
  }
  LogCodeMap codes;
  for (int i = 1; i <= 18; ++i) codes[i] = i;

  ILogDBHandler* pHandler = CLogHandlerInstance::InitLogDBHandler();
  IClientLogSearchComponent* pLog = CClientLogSearchImp::CreateClientLogSearchComponent(pHandler);
  Check(pLog->OpenLogDB(argv[1], "host") == 0, "open");

  for (int i = 1; i <= 100; ++i) {
    ClientLogInfo info;
    info.nOperTime = i;
    // Odd times get code 1 and even times code 2, 50 entries each.
    info.nDecrInfo = i % 2 ? 1 : 2;
    std::snprintf(info.szUserName, sizeof(info.szUserName), "user%d", i);
    // Only entry 42 can match the keyword "dock", which also shows that the search ignores case.
    std::strcpy(info.szDevName, i == 42 ? "Dock camera" : "Lobby NVR");
    if (pLog->AddClientLog(&info) != 0) Check(false, "add");
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // AddClientLog may return before the entry can be read, so the count is polled every 5 ms for up
  // to 60 seconds.
  while (Count(pLog, codes) != 100 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Check(Count(pLog, codes) == 100, "count after writing");

  ClientLogResultMap found;
  pLog->QueryClientLog(1, INT64_MAX, "dock", &codes, 0, 0, &found);
  Check(found.size() == 1 && found.begin()->second->nOperTime == 42, "keyword listing");
  // The listing hands over its records, and the caller deletes them.
  for (auto& e : found) delete e.second;

  ClientLogResultMap page;
  // The map's value selects the code, not its key 0. Code 1 has the times 1, 3, 5 and so on;
  // skipping 10 (1 to 19) and taking 5 gives 21 to 29.
  const LogCodeMap logins = {{0, 1}};
  pLog->QueryClientLog(1, INT64_MAX, nullptr, &logins, 10, 5, &page);
  Check(page.size() == 5 && page.begin()->second->nOperTime == 21, "paged listing");
  for (auto& e : page) delete e.second;

  // Taken as a cutoff time, 50 must itself be removed: 51 to 100 remain, which is 50 entries.
  // Keeping it would leave 51.
  Check(pLog->DeleteClientLog(50) == 0 && Count(pLog, codes) == 50, "prune");

  CClientLogSearchImp::DestoryClientLogSearchComponent();
  CLogHandlerInstance::UninitLogDBHandler();

  // Restart: the store keeps what it held.
  pHandler = CLogHandlerInstance::InitLogDBHandler();
  pLog = CClientLogSearchImp::CreateClientLogSearchComponent(pHandler);
  // The first handler is gone, so the component is given the new one before it opens the store.
  Check(pLog->SetLogDBHandler(pHandler) == 0 && pLog->OpenLogDB(argv[1], "host") == 0, "reopen");
  Check(Count(pLog, codes) == 50, "count after restart");
  CClientLogSearchImp::DestoryClientLogSearchComponent();
  CLogHandlerInstance::UninitLogDBHandler();
  { CClientLogSearchImp holder; }

  std::printf("%d failed\n", g_nFailures);
  return g_nFailures == 0 ? 0 : 1;
}
