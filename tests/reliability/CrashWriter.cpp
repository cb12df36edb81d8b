// Child of the crash-consistency test: writes numbered entries through the host's interface as fast
// as the store takes them, until it is killed.
//   crash_writer DIR/ RUN
// Entry i of run r has nOperTime r * 1000000 + i, user "run<r>" and note "<i>". The writer keeps at
// most a few hundred entries queued, so that the disk, not memory, is what it waits on.
#include <LogDB.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace Movrel;

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const long long nRun = std::atoll(argv[2]);
  ILogDBHandler* pHandler = CLogHandlerInstance::InitLogDBHandler();
  IClientLogSearchComponent* pLog = CClientLogSearchImp::CreateClientLogSearchComponent(pHandler);
  if (pLog->OpenLogDB(argv[1], nullptr) != 0) return 3;

  const long long nBase = nRun * 1000000;
  const LogCodeMap codes = {{0, 1}};
  const int kInFlight = 256;
  for (long long i = 1; i < 1000000; ++i) {
    ClientLogInfo e;
    e.nOperTime = nBase + i;
    e.nDecrInfo = 1;
    std::snprintf(e.szUserName, sizeof(e.szUserName), "run%lld", nRun);
    std::snprintf(e.szNote, sizeof(e.szNote), "%lld", i);
    if (pLog->AddClientLog(&e) != 0) return 4;
    if (i % kInFlight == 0) {
      int nWritten = 0;
      while (pLog->GetClientLogCount(nBase + 1, nBase + 999999, nullptr, &codes, &nWritten) == 0 &&
             nWritten < i - kInFlight) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    if (i == 1) {
      std::printf("writing\n");  // tells the test the store is open
      std::fflush(stdout);
    }
  }
  CLogHandlerInstance::UninitLogDBHandler();
  return 0;
}
