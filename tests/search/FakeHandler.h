// A handler that records what reaches it, for the component tests.
#ifndef LOGDB_TESTS_FAKEHANDLER_H
#define LOGDB_TESTS_FAKEHANDLER_H

#include <string>
#include <vector>

#include "LogDB.h"

namespace logdb_test {

// Each override packs its arguments into a Call and answers the fixed m_nResult, so tests can tell
// handlers apart by their result. Pointers are stored as addresses and not followed, so what they
// point to must still exist when a test reads through them.
class FakeHandler : public Movrel::ILogDBHandler {
 public:
  // One shape for all operations: op tells which slots are in use, and the rest are null or 0.
  struct Call {
    std::string op;
    const void* p1;
    const void* p2;
    long long n1;
    long long n2;
    long long n3;
    const void* p3;
  };
  explicit FakeHandler(int nResult = 0) : m_nResult(nResult) {}

  int Reserved(std::intptr_t n) override { return Record({"Reserved", nullptr, nullptr, n, 0, 0, nullptr}); }
  int OpenLogDB(const char* szDir, const char* szName, std::intptr_t n) override {
    return Record({"OpenLogDB", szDir, szName, n, 0, 0, nullptr});
  }
  int AddClientLog(const Movrel::ClientLogInfo* p) override { return Record({"AddClientLog", p, nullptr, 0, 0, 0, nullptr}); }
  int DeleteClientLog(int64_t t) override { return Record({"DeleteClientLog", nullptr, nullptr, t, 0, 0, nullptr}); }
  int QueryClientLog(int64_t s, int64_t e, const char* k, const Movrel::LogCodeMap* c, int o, int ps,
                     Movrel::ClientLogResultMap* r) override {
    // The start, the end and ps fill n1 to n3, so o is kept outside the record, and a later query
    // overwrites it.
    m_nOffset = o;
    return Record({"QueryClientLog", k, c, s, e, ps, r});
  }
  int GetClientLogCount(int64_t s, int64_t e, const char* k, const Movrel::LogCodeMap* c, int* pCount) override {
    return Record({"GetClientLogCount", k, c, s, e, 0, pCount});
  }

  std::vector<Call> calls;
  int m_nOffset = 0;

 private:
  // Appending may move the vector's storage, so a reference into calls holds only until the next
  // recorded call.
  int Record(const Call& c) {
    calls.push_back(c);
    return m_nResult;
  }
  int m_nResult;
};

}  // namespace logdb_test

#endif  // LOGDB_TESTS_FAKEHANDLER_H
