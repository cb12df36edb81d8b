#include "terminal/CInterruptGuard.h"

#include <atomic>

namespace logdb_tool {

namespace {

std::atomic<int> g_nSignal{0};

}  // namespace

CInterruptGuard::CInterruptGuard() {
  g_nSignal = 0;
  struct sigaction action {};
  action.sa_handler = &CInterruptGuard::OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;  // a second signal takes the default way out
  sigaction(SIGINT, &action, &m_oldInt);
  sigaction(SIGTERM, &action, &m_oldTerm);
  // A signal the process was started to ignore (a background job, nohup) stays ignored.
  if (m_oldInt.sa_handler == SIG_IGN) sigaction(SIGINT, &m_oldInt, nullptr);
  if (m_oldTerm.sa_handler == SIG_IGN) sigaction(SIGTERM, &m_oldTerm, nullptr);
}

CInterruptGuard::~CInterruptGuard() {
  sigaction(SIGINT, &m_oldInt, nullptr);
  sigaction(SIGTERM, &m_oldTerm, nullptr);
}

void CInterruptGuard::OnSignal(int nSignal) { g_nSignal = nSignal; }

bool CInterruptGuard::Interrupted() { return g_nSignal.load() != 0; }

int CInterruptGuard::ExitCode() { return 130; }

}  // namespace logdb_tool
