// A host that writes entries and ends without UninitLogDBHandler, by returning from main or by
// calling exit().
// usage: exit_writer DIR/ return|exit COUNT
#include <LogDB.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: exit_writer DIR/ return|exit COUNT\n");
    return 2;
  }
  Movrel::ILogDBHandler* pHandler = Movrel::CLogHandlerInstance::InitLogDBHandler();
  if (pHandler == nullptr || pHandler->OpenLogDB(argv[1], nullptr, 0) != 0) return 3;
  const int nCount = std::atoi(argv[3]);
  for (int i = 1; i <= nCount; ++i) {
    Movrel::ClientLogInfo info;
    info.nOperTime = i;
    info.nDecrInfo = 1;
    vorn::VStr::sprintf_x(info.szUserName, sizeof(info.szUserName), "user%d", i);
    if (pHandler->AddClientLog(&info) != 0) return 4;
  }
  if (std::strcmp(argv[2], "exit") == 0) std::exit(0);
  return 0;
}
