// The writing commands' store: the library's handler and client component, opened and shut down as a
// host does, for the writes a host makes (add, prune). A store named by --file whose name the library
// cannot form (DIR/NAME.db) is written through the library's table layer on a connection of its own,
// with the same insert and prune.
#ifndef LOGDB_TOOLS_STORE_CSTOREWRITER_H
#define LOGDB_TOOLS_STORE_CSTOREWRITER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "LogDB.h"
#include "tools/store/StoreOptions.h"

namespace Movrel {
class CStoreClaim;
class CTbClientLog;
}  // namespace Movrel

namespace logdb_tool {

class CStoreConnection;

class CStoreWriter {
 public:
  // dir: empty for the library's default (log/ under the current directory); a separator is added
  // when it lacks one. name: empty for "LogDB".
  CStoreWriter(const std::string& dir, const std::string& name);
  // The store the options name. With --file the file must already be a store: Open refuses
  // anything else (exit 3) and creates nothing.
  explicit CStoreWriter(const StoreOptions& store);
  ~CStoreWriter();
  CStoreWriter(const CStoreWriter&) = delete;
  CStoreWriter& operator=(const CStoreWriter&) = delete;

  // Opens the store and checks that it can be read. Throws a store error otherwise. The first open
  // that makes a new file says so on standard error ("created a new store at PATH").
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
  void OpenTable();

  std::string m_dir;
  std::string m_name;
  std::string m_path;
  bool m_bExisting = false;  // --file: the file must be a store already
  bool m_bTableLayer = false;
  bool m_bAnnounced = false;
  Movrel::ILogDBHandler* m_pHandler = nullptr;
  Movrel::IClientLogSearchComponent* m_pLog = nullptr;
  // The table layer's way: one connection, one insert at a time, with the store's claim held
  // while it is open, as a host holds it.
  std::unique_ptr<Movrel::CStoreClaim> m_pClaim;
  std::unique_ptr<CStoreConnection> m_pFile;
  std::unique_ptr<Movrel::CTbClientLog> m_pTable;
  std::mutex m_tableMutex;
  std::atomic<int> m_nWriteFailures{0};
  // Why the library left ClientLog unused at the open (its line at 74, without the log's prefix):
  // the reason the open reports, instead of the line.
  std::string m_tableRefusal;
};

// The store's path as the library forms it from the options (the --file path as given).
std::string StorePath(const StoreOptions& store);

// With --file, throws ToolError kExitStore unless the file is a store already ("no store at PATH",
// not a regular file, not a store): a writing command creates nothing there. Does nothing without it.
void RequireExistingStore(const StoreOptions& store);

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_STORE_CSTOREWRITER_H
