// logdb forward: follows the store read-only and sends each entry to a syslog collector over RELP,
// TCP or TLS, recording in a cursor file how far the collector has confirmed.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <vector>

#include "tables/CSqliteStmt.h"
#include "tools/commands/Command.h"
#include "tools/common/ToolError.h"
#include "tools/forward/CCursorFile.h"
#include "tools/forward/CSyslogMessage.h"
#include "tools/store/CReadStore.h"
#include "tools/store/CStoreFile.h"
#include "tools/system/CSyslogTransport.h"
#include "tools/system/CToolPlatform.h"
#include "tools/terminal/CInterruptGuard.h"
#include "tools/text/ToolText.h"

namespace logdb_tool {

namespace {

// How often the store is looked at when it has nothing new.
const int kIdleMs = 200;
// The pause after a failed connection grows from the first to the last.
const int kFirstPauseMs = 100;
const int kLastPauseMs = 30000;

struct ForwardOptions {
  std::string to;
  bool bRelp = false;
  bool bTls = false;
  std::string ca, cert, key, tlsName;
  std::string facility = "local0";
  long long nBatch = 256;
  std::string cursorFile;
  std::string hostname;
  std::string storeId;
};

void Note(const std::string& text) { std::fprintf(stderr, "logdb: %s\n", Printable(text).c_str()); }

// The new entries of the store, a round at a time, each round read whole in one short read
// transaction.
class CNewEntries {
 public:
  CNewEntries(const CReadStore& store, size_t nRound) : m_store(store), m_rows(nRound) {
    Prepare(m_maxStmt, "SELECT max(nID) FROM main.ClientLog");
    Prepare(m_rowStmt, std::string("SELECT ") + LogRowColumns() +
                           " FROM main.ClientLog WHERE nID > ? ORDER BY nID LIMIT " + std::to_string(nRound));
  }

  // The newest id, 0 when the store is empty.
  int64_t Newest() {
    sqlite3_reset(m_maxStmt.get());
    const int rc = sqlite3_step(m_maxStmt.get());
    const int64_t nMax = rc == SQLITE_ROW ? sqlite3_column_int64(m_maxStmt.get(), 0) : 0;
    sqlite3_reset(m_maxStmt.get());
    if (rc != SQLITE_ROW) m_store.Fail(rc, "reading the newest id failed");
    return nMax;
  }

  // Reads the entries after nAfter, at most a round; returns how many (0 also while a writer's
  // recovery holds the store).
  size_t Read(int64_t nAfter) {
    sqlite3_reset(m_rowStmt.get());
    sqlite3_bind_int64(m_rowStmt.get(), 1, nAfter);
    size_t n = 0;
    int rc = SQLITE_DONE;
    while (n < m_rows.size() && (rc = sqlite3_step(m_rowStmt.get())) == SQLITE_ROW)
      ReadLogRow(m_rowStmt.get(), &m_rows[n++]);
    sqlite3_reset(m_rowStmt.get());
    if (n < m_rows.size() && rc != SQLITE_DONE) {
      if ((rc & 0xFF) == SQLITE_BUSY) return 0;
      m_store.Fail(rc, "forwarding stopped");
    }
    return n;
  }

  const LogRow& Row(size_t i) const { return m_rows[i]; }

 private:
  void Prepare(Movrel::CSqliteStmt& stmt, const std::string& sql) {
    const int rc = stmt.Prepare(m_store.Db(), sql.c_str());
    if (rc != SQLITE_OK) m_store.Fail(rc, "the query failed");
  }

  const CReadStore& m_store;
  Movrel::CSqliteStmt m_maxStmt, m_rowStmt;
  std::vector<LogRow> m_rows;
};

int RunForward(const std::string& path, const ForwardOptions& o) {
  SyslogTarget target = ParseSyslogTarget(o.to);
  target.bRelp = o.bRelp;
  target.bTls = o.bTls;
  target.caFile = o.ca;
  target.certFile = o.cert;
  target.keyFile = o.key;
  target.peerName = o.tlsName;
  if (o.cert.empty() != o.key.empty()) throw UsageError("--cert and --key go together");
  if (o.nBatch < 2 || o.nBatch > 100000) throw UsageError("--batch takes a number from 2 to 100000");
  // Half the batch waits for the collector's acknowledgement, the other half is the round being
  // sent: together never more than --batch entries sent and not yet in the cursor.
  const size_t nRound = static_cast<size_t>(o.nBatch / 2);
  target.nWindow = static_cast<size_t>(o.nBatch) - nRound;
  // Before anything else, so that a build without what the target asks for says so at once.
  std::unique_ptr<ISyslogTransport> pLink = MakeSyslogTransport(target);

  SyslogOrigin origin;
  origin.nFacility = ParseFacility(o.facility);
  const std::string localName = CToolPlatform::HostName();
  origin.hostname = o.hostname.empty() ? localName : o.hostname;
  origin.storeId = o.storeId.empty() ? StoreIdentity(localName, AbsolutePath(path)) : o.storeId;

  StoreFileMark mark = MarkStoreFile(path);
  std::unique_ptr<CReadStore> pStore(new CReadStore(path));
  pStore->Open();
  std::unique_ptr<CNewEntries> pEntries(new CNewEntries(*pStore, nRound));
  // A change in place (vacuum, a key command) that put a new file in the store's place: reading
  // goes on in it, from the same id.
  auto ReopenIfReplaced = [&]() {
    if (!StoreReplaced(pStore->Db(), path, mark)) return;
    mark = MarkStoreFile(path);
    std::unique_ptr<CReadStore> pNew(new CReadStore(path));
    pNew->Open();
    pEntries.reset();  // the statements before their connection
    pStore = std::move(pNew);
    pEntries.reset(new CNewEntries(*pStore, nRound));
  };
  std::unique_ptr<CCursorFile> pCursor;
  int64_t nConfirmed = 0;
  if (!o.cursorFile.empty()) {
    pCursor.reset(new CCursorFile(o.cursorFile));
    nConfirmed = pCursor->Load();
    const int64_t nNewest = pEntries->Newest();
    if (nNewest < nConfirmed) ThrowIdsWentBack(path, nNewest, *pCursor, nConfirmed);
  }
  int64_t nSaved = nConfirmed;
  auto Save = [&]() {
    if (pCursor && nConfirmed != nSaved) {
      pCursor->Save(nConfirmed);
      nSaved = nConfirmed;
    }
  };

  const std::string where = target.host + ":" + target.port;
  const char* szOver = target.bRelp ? (target.bTls ? "RELP over TLS" : "RELP") : (target.bTls ? "TLS" : "TCP");
  Note("forwarding " + path + " (store " + origin.storeId + ") to " + where + " over " + szOver + " from id " +
       std::to_string(nConfirmed + 1));

  CInterruptGuard guard;
  bool bConnected = false;
  bool bOutage = false;
  long long nOutageStartMs = 0;
  int nPauseMs = kFirstPauseMs;
  std::deque<int64_t> sent;  // ids sent on this connection and not yet confirmed, oldest first
  int64_t nSent = nConfirmed;
  std::string message;

  auto Confirm = [&]() {
    while (sent.size() > pLink->Unconfirmed()) {
      nConfirmed = sent.front();
      sent.pop_front();
    }
  };
  // One line when an outage starts and one when it ends, however many tries it takes.
  auto Broken = [&](const std::string& why) {
    pLink->Close();
    bConnected = false;
    sent.clear();
    nSent = nConfirmed;
    if (!bOutage) {
      bOutage = true;
      nOutageStartMs = SteadyMs();
      Note(where + ": " + why + "; trying again, " + std::to_string(kFirstPauseMs) + " ms to " +
           std::to_string(kLastPauseMs / 1000) + " s apart");
    }
  };

  while (!CInterruptGuard::Interrupted()) {
    if (!bConnected) {
      std::string why;
      bool bFatal = false;
      if (!pLink->Connect(&why, &bFatal)) {
        if (bFatal) {
          Save();
          throw ToolError(kExitFailed, where + ": " + why);
        }
        Broken(why);
        CToolPlatform::WaitForStop(nPauseMs);
        nPauseMs = std::min(nPauseMs * 2, kLastPauseMs);
        continue;
      }
      bConnected = true;
      nPauseMs = kFirstPauseMs;
      if (bOutage) {
        bOutage = false;
        char szAfter[32];
        std::snprintf(szAfter, sizeof(szAfter), "%.1f", static_cast<double>(SteadyMs() - nOutageStartMs) / 1000);
        Note(where + ": connected again after " + szAfter + " s; sending from id " + std::to_string(nConfirmed + 1));
      }
    }
    ReopenIfReplaced();
    const size_t nRows = pEntries->Read(nSent);
    if (!pLink->Alive()) {
      Broken("the collector closed the connection");
      continue;
    }
    if (nRows == 0) {
      const int64_t nNewest = pEntries->Newest();
      if (nNewest < nSent) {
        Save();
        if (pCursor) ThrowIdsWentBack(path, nNewest, *pCursor, nSent);
        throw ToolError(kExitStore, path + ": its newest id " + std::to_string(nNewest) + " is below the id " +
                                        std::to_string(nSent) +
                                        " already forwarded: the store was replaced or emptied");
      }
      CToolPlatform::WaitForStop(kIdleMs);
      continue;
    }
    std::string why;
    bool bOk = true;
    for (size_t i = 0; i < nRows && bOk; ++i) {
      const LogRow& row = pEntries->Row(i);
      FormatSyslogMessage(row, origin, &message);
      bOk = pLink->Send(message, &why);
      if (bOk) {
        sent.push_back(row.nID);
        nSent = row.nID;
        Confirm();
      }
    }
    if (bOk) bOk = pLink->Flush(&why);
    if (bOk) {
      Confirm();
    } else {
      Broken(why);
    }
    Save();
  }
  Save();
  pLink->Close();
  return kExitOk;
}

}  // namespace

CommandRunner AddForwardCommand(CLI::App& app, const StoreOptions& store, bool bOptions) {
  CLI::App* pCmd = app.add_subcommand(
      "forward", "Send the entries, then new ones as they are written, to a syslog collector (RELP, TCP or TLS)");
  auto p = std::make_shared<ForwardOptions>();
  if (bOptions) {
    pCmd->add_option("--to", p->to, "The collector, HOST:PORT")->required();
    pCmd->add_flag("--relp", p->bRelp, "Over RELP: an entry counts as sent once the collector acknowledged it");
    pCmd->add_flag("--tls", p->bTls, "Inside TLS (RFC 5425; with --relp, RELP over TLS)");
    pCmd->add_option("--ca", p->ca, "CA certificates (PEM) the collector's must chain to (default: the system's)")
        ->needs("--tls");
    pCmd->add_option("--cert", p->cert, "This workstation's certificate (PEM), for a collector that asks for one")
        ->needs("--tls");
    pCmd->add_option("--key", p->key, "The key of --cert (PEM)")->needs("--tls");
    pCmd->add_option("--tls-name", p->tlsName, "The name the collector's certificate must carry (default: HOST)")
        ->needs("--tls");
    pCmd->add_option("--facility", p->facility, "Syslog facility: local0 (default) to local7, user, daemon, ...");
    pCmd->add_option("--batch", p->nBatch,
                     "Entries sent and not yet recorded as arrived, at most (default: 256); after a restart of "
                     "either side at most these are sent again");
    pCmd->add_option("--cursor-file", p->cursorFile,
                     "Start after the id this file names and record there what the collector confirmed");
    pCmd->add_option("--hostname", p->hostname, "HOSTNAME of the messages (default: this machine's name)");
    pCmd->add_option("--store-id", p->storeId,
                     "The store's identity in the messages (default: made from this machine's name and the "
                     "store's path)");
  }
  return [p, &store]() -> int { return RunForward(ReadStorePath(store), *p); };
}

}  // namespace logdb_tool
