// Holds the write lock of a store from a process of its own, as a second client or the logdb tool
// pruning would, until its standard input ends.
// usage: store_locker PATH [HOLD_MS]   (prints "locked" once it holds the lock; with HOLD_MS it
// lets go after that long, or earlier when its input ends)
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/EncryptSqlite.h"

namespace {

std::mutex g_mutex;
std::condition_variable g_inputEnded;
bool g_bInputEnded = false;

// Reads standard input to its end (the test closing its side of the pipe), then says so.
void ReadInputToEnd() {
  while (std::getchar() != EOF) {
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  g_bInputEnded = true;
  g_inputEnded.notify_all();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: store_locker PATH [HOLD_MS]\n");
    return 2;
  }
  sqlite3* pDb = nullptr;
  if (sqlite3_openwithencrypt(argv[1], &pDb) != SQLITE_OK) return 3;
  if (sqlite3_exec(pDb, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return 4;
  std::printf("locked\n");
  std::fflush(stdout);
  const long nHoldMs = argc == 3 ? std::atol(argv[2]) : -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nHoldMs);
  // The reader may still wait on its input when the process ends: it is left to the exit.
  std::thread(ReadInputToEnd).detach();
  {
    std::unique_lock<std::mutex> lock(g_mutex);
    if (nHoldMs >= 0) {
      g_inputEnded.wait_until(lock, end, [] { return g_bInputEnded; });
    } else {
      g_inputEnded.wait(lock, [] { return g_bInputEnded; });
    }
  }
  const int rc = sqlite3_exec(pDb, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(pDb);
  // No exit-time teardown beside the reader still running, and no stream flushed but stdout (the
  // reader holds stdin's lock while it waits).
  std::fflush(stdout);
  std::_Exit(rc == SQLITE_OK ? 0 : 5);
}
