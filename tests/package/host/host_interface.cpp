// Uses every class LogDB.h declares, with LogDB.h as its only header of the library: the support
// library's (reference counting, messages, queues, timers, charset conversion, print log, bounded
// strings) and the log interface's. Exits 0 when each behaved as its header says.
#include <LogDB.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int g_nFailures = 0;

// Counts failures for the exit code and goes on, so one run reports on the later classes too.
void Check(bool bOk, const char* szWhat) {
  std::printf("%s: %s\n", bOk ? "ok" : "FAILED", szWhat);
  if (!bOk) ++g_nFailures;
}

// The destructor adds to the caller's counter, which must outlive the object. A count of 1 rules
// out both a leak and a double deletion.
struct CountedObj : public virtual vorn::VRefObj {
  explicit CountedObj(int* pDestroyed) : m_pDestroyed(pDestroyed) {}
  ~CountedObj() override { ++*m_pDestroyed; }
  int* m_pDestroyed;
};

// Type 7 is the one Dispatcher registers a handler for; another number here would send these
// messages to OnUnhandledMsg.
struct NumberMsg : public vorn::VMessage {
  explicit NumberMsg(int nValue) : vorn::VMessage(7), m_nValue(nValue) {}
  int m_nValue;
};

// A plain queue: ProcessMsg overridden.
class SumQueue : public vorn::VMessageQueue {
 public:
  SumQueue() : vorn::VMessageQueue(1, 16) {}
  // Stops the worker while the derived object is still whole. By the time the base destructor
  // runs, m_nSum and this ProcessMsg override are already gone.
  ~SumQueue() override { Stop(); }
  // The cast is valid because main pushes nothing but NumberMsg here. The sum has no lock, so main
  // reads it only after Stop.
  int ProcessMsg(vorn::VMessage* pMsg) override {
    m_nSum += static_cast<NumberMsg*>(pMsg)->m_nValue;
    return 0;
  }
  int m_nSum = 0;
};

// A dispatching queue: one handler per message type.
class Dispatcher : public vorn::VMessageQueueTpl<Dispatcher> {
 public:
  Dispatcher() : vorn::VMessageQueueTpl<Dispatcher>(1, 16) { RegisterMsgHandler(7, &Dispatcher::OnNumber); }
  ~Dispatcher() override { Stop(); }
  // The cast relies on type 7 being used by NumberMsg alone.
  int OnNumber(vorn::VMessage* pMsg) {
    m_nLast = static_cast<NumberMsg*>(pMsg)->m_nValue;
    return 0;
  }
  void OnUnhandledMsg(vorn::VMessage*) override { ++m_nUnhandled; }
  int m_nLast = 0;
  int m_nUnhandled = 0;
};

struct Ticker : public vorn::VTimerHandler {
  void OnTimer(int nTimerID) override { m_nLastTimer = nTimerID; }
  int m_nLastTimer = 0;
};

struct Captured {
  int nLines = 0;
  std::string message;
};

// The context is the pointer given to SetSink. The text is copied into a string, so it can be
// checked after the record is gone.
void Sink(void* pContext, const vorn::VPrintLogRecord& record) {
  Captured* p = static_cast<Captured*>(pContext);
  ++p->nLines;
  p->message = record.szMessage;
}

// Every class of the support library a host may use, through the installed headers.
void CheckSupportLibrary() {
  // vorn::VStr: bounded, always terminated, reports the whole length.
  char szShort[8];
  Check(vorn::VStr::strcpy_x(szShort, sizeof(szShort), "abcdefghij") == 8 && std::strcmp(szShort, "abcdefg") == 0,
        "VStr::strcpy_x cuts");
  Check(vorn::VStr::sprintf_x(szShort, sizeof(szShort), "%s-%d", "id", 12345) == 8 &&
            std::strcmp(szShort, "id-1234") == 0,
        "VStr::sprintf_x cuts");

  // vorn::VRefObj, vorn::VRefPtr.
  int nDestroyed = 0;
  {
    vorn::VRefPtr<CountedObj> p(new CountedObj(&nDestroyed));
    vorn::VRefPtr<CountedObj> q = p;
    Check(p->GetRefCount() == 2, "VRefPtr counts references");
  }
  Check(nDestroyed == 1, "the last VRefPtr destroys the object");

  // vorn::VMessage, vorn::VMessageQueue.
  {
    SumQueue queue;
    Check(queue.Start() == 0 && queue.IsRunning(), "VMessageQueue starts its worker");
    for (int i = 1; i <= 100; ++i) {
      vorn::VRefPtr<NumberMsg> pMsg(new NumberMsg(i));
      queue.PushMsg(pMsg.get());
    }
    queue.Stop();
    Check(queue.m_nSum == 5050 && queue.QueueSize() == 0, "VMessageQueue processes every message before Stop returns");
  }

  // vorn::VMessageQueueTpl.
  {
    Dispatcher dispatcher;
    dispatcher.Start();
    vorn::VRefPtr<NumberMsg> pMsg(new NumberMsg(42));
    dispatcher.PushMsg(pMsg.get());
    vorn::VRefPtr<vorn::VMessage> pOther(new vorn::VMessage(8));
    dispatcher.PushMsg(pOther.get());
    dispatcher.Stop();
    Check(dispatcher.m_nLast == 42 && dispatcher.m_nUnhandled == 1, "VMessageQueueTpl dispatches by type");
  }

  // vorn::VTimerHandler.
  Ticker ticker;
  vorn::VTimerHandler* pTimer = &ticker;
  pTimer->OnTimer(3);
  Check(ticker.m_nLastTimer == 3, "VTimerHandler's OnTimer is the derived class's");

  // vorn::VCharsetConv.
  vorn::VCharsetConv conv(vorn::VCharsetConv::CS_UTF8, vorn::VCharsetConv::CS_UTF8);
  char szConv[32] = {0};
  Check(conv.SetCP(vorn::VCharsetConv::CS_ANSI, vorn::VCharsetConv::CS_UTF8) == 0 &&
            conv.Conv("log/LogDB.db", 13, szConv, sizeof(szConv)) == 12 && std::strcmp(szConv, "log/LogDB.db") == 0,
        "VCharsetConv converts a path");

  // vorn::VPrintLog.
  Captured captured;
  vorn::VPrintLog::instance()->SetSink(&Sink, &captured);
  vorn::VPrintLog::instance()->Log("Host", 1, "main", "", vorn::VPrintLog::LEVEL_INFO, "value %d", 5);
  vorn::VPrintLog::instance()->SetSink(nullptr, nullptr);
  Check(captured.nLines == 1 && captured.message == "value 5", "VPrintLog hands lines to the host's sink");
}

// The log interface: holder, handler, both components, the record and the maps, on the store in
// szDir.
void CheckLogInterface(const char* szDir) {
  Movrel::ILogDBHandler* pHandler = Movrel::CLogHandlerInstance::InitLogDBHandler();
  Check(pHandler != nullptr, "CLogHandlerInstance gives the handler");
  if (pHandler == nullptr) return;
  Movrel::CDevLogSearchInstance devInstance;
  Movrel::IDevLogSearchComponent* pDev = devInstance.CreateDevLogSearchComponent(pHandler);
  Check(pDev != nullptr && pDev->OpenLogDB(szDir, "iface") == 0, "IDevLogSearchComponent opens the store");
  Movrel::IClientLogSearchComponent* pLog = Movrel::CClientLogSearchImp::CreateClientLogSearchComponent(pHandler);
  Movrel::ClientLogInfo info;
  Check(info.GetType() == Movrel::MSG_CLIENT_LOG_INFO && info.nID == 0 && info.szNote[255] == '\0',
        "ClientLogInfo starts as an empty message of type 1");
  info.nOperTime = 10;
  info.nDecrInfo = 1;
  vorn::VStr::strcpy_x(info.szUserName, sizeof(info.szUserName), "iface");
  Check(pLog->OpenLogDB(szDir, "iface") == 0 && pLog->AddClientLog(&info) == 0, "IClientLogSearchComponent writes");
  pDev->ResetLogDBHandler();
  Movrel::CClientLogSearchImp::DestoryClientLogSearchComponent();
  Movrel::CLogHandlerInstance::UninitLogDBHandler();  // the entry is in the file once this returns

  pHandler = Movrel::CLogHandlerInstance::InitLogDBHandler();
  Check(pHandler != nullptr && pHandler->OpenLogDB(szDir, "iface", 0) == 0, "ILogDBHandler opens the store again");
  const Movrel::LogCodeMap codes = {{0, 1}};
  Movrel::ClientLogResultMap found;
  int nCount = 0;
  Check(pHandler->GetClientLogCount(1, 100, "iface", &codes, &nCount) == 0 && nCount == 1 &&
            pHandler->QueryClientLog(1, 100, nullptr, &codes, 0, 0, &found) == 0 && found.size() == 1 &&
            std::strcmp(found.begin()->second->szUserName, "iface") == 0,
        "ILogDBHandler lists and counts");
  for (auto& e : found) delete e.second;
  Movrel::CLogHandlerInstance::UninitLogDBHandler();
  { Movrel::CClientLogSearchImp holder; }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: host_interface DIRECTORY/\n");
    return 2;
  }
  CheckSupportLibrary();
  CheckLogInterface(argv[1]);
  std::printf("%d failed\n", g_nFailures);
  return g_nFailures == 0 ? 0 : 1;
}
