// The writing commands' store: the library's handler and client component, opened and shut down as a
// host does, for the writes a host makes (add, prune).
#ifndef LOGDB_TOOLS_STORE_CLOGSTORE_H
#define LOGDB_TOOLS_STORE_CLOGSTORE_H

#include <atomic>
#include <cstdint>
#include <string>

#include "LogDB.h"
#include "common/StoreOptions.h"

namespace logdb_tool {

class CLogStore {
 public:
  // dir: empty for the library's default (log/ under the current directory); a separator is added
  // when it lacks one. name: empty for "LogDB".
  CLogStore(const std::string& dir, const std::string& name);
  ~CLogStore();
  CLogStore(const CLogStore&) = delete;
  CLogStore& operator=(const CLogStore&) = delete;

  // Opens the store and checks that it can be read. Throws a store error otherwise.
  void Open();
  // Waits until everything queued is written and closes. Returns the number of entries the store
  // refused (reported on standard error as they happened).
  int Close();

  const std::string& Path() const { return m_path; }
  // Entries the store refused so far.
  int WriteFailures() const { return m_nWriteFailures.load(); }

  // Any thread. Throws an operation error when the store refuses.
  void Add(const Movrel::ClientLogInfo& info);
  void DeleteUpTo(int64_t nTime);

 private:
  static void OnPrintLog(void* pContext, const vorn::VPrintLogRecord& record);

  std::string m_dir;
  std::string m_name;
  std::string m_path;
  Movrel::ILogDBHandler* m_pHandler = nullptr;
  Movrel::IClientLogSearchComponent* m_pLog = nullptr;
  std::atomic<int> m_nWriteFailures{0};
};

// The store's path as the library forms it from the options.
std::string StorePath(const StoreOptions& store);

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_STORE_CLOGSTORE_H
