// Holds the write lock of a store from a process of its own, as a second client or the logdb tool
// pruning would, until its standard input closes.
// usage: store_locker PATH [HOLD_MS]   (prints "locked" once it holds the lock; with HOLD_MS it
// lets go after that long, or earlier when its input closes)
#include <poll.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "EncryptSqlite.h"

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
  for (;;) {
    int nWaitMs = -1;
    if (nHoldMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      nWaitMs = static_cast<int>(left.count());
    }
    pollfd in = {0, POLLIN, 0};
    if (poll(&in, 1, nWaitMs) <= 0) continue;
    char c;
    if (read(0, &c, 1) <= 0) break;
  }
  const int rc = sqlite3_exec(pDb, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(pDb);
  return rc == SQLITE_OK ? 0 : 5;
}
