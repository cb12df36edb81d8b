// A host that opens the store (once more when the first open fails, as a host tries again, then
// with OTHER_KEY as LOGDB_KEY when given: a host whose administrator gave it the store's new key)
// and writes COUNT entries, for the races with a change in place. Prints what happened to them:
// "open R accepted A reported L first W", R the last OpenLogDB's result, A the entries AddClientLog
// took, L the print log's lines for lost entries (line 124), W the ms the first OpenLogDB took.
// usage: claim_host DIR/ COUNT [OTHER_KEY]
#include <LogDB.h>
#include <VPrintLog.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<int> g_nReported{0};

void OnLine(void*, const vorn::VPrintLogRecord& record) {
  if (record.nLine == 124) ++g_nReported;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: claim_host DIR/ COUNT [OTHER_KEY]\n");
    return 2;
  }
  vorn::VPrintLog::instance()->SetSink(&OnLine, nullptr);
  Movrel::ILogDBHandler* pHandler = Movrel::CLogHandlerInstance::InitLogDBHandler();
  if (pHandler == nullptr) return 3;
  const auto tOpen = std::chrono::steady_clock::now();
  int nOpen = pHandler->OpenLogDB(argv[1], nullptr, 0);
  const long long nFirstMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tOpen).count();
  if (nOpen != 0) nOpen = pHandler->OpenLogDB(argv[1], nullptr, 0);
  if (nOpen != 0 && argc == 4) {
#if defined(_WIN32)
    _putenv_s("LOGDB_KEY", argv[3]);
#else
    setenv("LOGDB_KEY", argv[3], 1);
#endif
    nOpen = pHandler->OpenLogDB(argv[1], nullptr, 0);
  }
  const int nCount = std::atoi(argv[2]);
  int nAccepted = 0;
  for (int i = 1; i <= nCount; ++i) {
    Movrel::ClientLogInfo info;
    info.nOperTime = 1000000000 + i;
    info.nDecrInfo = 1;
    vorn::VStr::sprintf_x(info.szUserName, sizeof(info.szUserName), "host%d", i);
    if (pHandler->AddClientLog(&info) == 0) ++nAccepted;
  }
  Movrel::CLogHandlerInstance::UninitLogDBHandler();
  vorn::VPrintLog::instance()->SetSink(nullptr, nullptr);
  std::printf("open %d accepted %d reported %d first %lld\n", nOpen, nAccepted, g_nReported.load(), nFirstMs);
  return 0;
}
