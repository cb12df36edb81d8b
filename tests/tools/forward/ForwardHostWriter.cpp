// A host for the forward tests: writes numbered entries through the host's interface, each field
// made from its number, with the characters syslog and JSON must escape.
//   forward_host_writer DIR/ COUNT [PAUSE_EVERY [PAUSE_MS]]
// Entry i has nOperTime 1798000000 + i and note "entry <i> ...". Every PAUSE_EVERY entries it waits
// until the worker has written what it queued, and then PAUSE_MS more, so that the store grows
// while a reader follows it.
// Prints "writing" once the store is open and "done" once every entry is in the file.
#include <LogDB.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

using namespace Movrel;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const long long nCount = std::atoll(argv[2]);
  const long long nPauseEvery = argc > 3 ? std::atoll(argv[3]) : 200;
  const int nPauseMs = argc > 4 ? std::atoi(argv[4]) : 0;
  ILogDBHandler* pHandler = CLogHandlerInstance::InitLogDBHandler();
  IClientLogSearchComponent* pLog = CClientLogSearchImp::CreateClientLogSearchComponent(pHandler);
  if (pLog->OpenLogDB(argv[1], nullptr) != 0) return 3;
  std::printf("writing\n");
  std::fflush(stdout);
  const char* const aTypes[] = {"system log", "operate log", "alarm log"};
  const LogCodeMap codes = {{0, 3}, {1, 14}};  // the two events written
  for (long long i = 1; i <= nCount; ++i) {
    ClientLogInfo e;
    e.nOperTime = 1798000000 + i;
    e.nLogType = static_cast<int>(i % 3) + 1;
    vorn::VStr::strcpy_x(e.szLogType, sizeof(e.szLogType), aTypes[i % 3]);
    e.nDecrInfo = e.nLogType == 3 ? 14 : 3;
    vorn::VStr::strcpy_x(e.szDecrInfo, sizeof(e.szDecrInfo), e.nLogType == 3 ? "motion detect" : "start play");
    const std::string user = i % 5 == 0 ? "" : "operator \"" + std::to_string(i % 7) + "\"";
    std::snprintf(e.szUserName, sizeof(e.szUserName), "%s", user.c_str());
    std::snprintf(e.szDevID, sizeof(e.szDevID), "IPC-%03lld", i % 50);
    std::snprintf(e.szDevName, sizeof(e.szDevName), "Gate [%lld] \\ north", i % 50);
    e.nDevType = 3;
    vorn::VStr::strcpy_x(e.szDevType, sizeof(e.szDevType), "ipc");
    std::snprintf(e.szChnlID, sizeof(e.szChnlID), "IPC-%03lld-CH01", i % 50);
    vorn::VStr::strcpy_x(e.szChnlName, sizeof(e.szChnlName), "Einfahrt Süd ");
    std::snprintf(e.szNote, sizeof(e.szNote), "entry %lld: ] \" \\ 门口", i);
    if (pLog->AddClientLog(&e) != 0) return 4;
    if (i % nPauseEvery == 0 || i == nCount) {
      int nWritten = 0;
      while (pLog->GetClientLogCount(1798000001, 1798000000 + nCount, nullptr, &codes, &nWritten) == 0 &&
             nWritten < i) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      if (nPauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(nPauseMs));
    }
  }
  CLogHandlerInstance::UninitLogDBHandler();
  std::printf("done\n");
  std::fflush(stdout);
  return 0;
}
