// logdb forward: follows the store read-only and sends each entry to a syslog collector over RELP,
// TCP or TLS, recording in a cursor file how far the collector has confirmed.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <vector>

#include "tools/commands/Command.h"
#include "tools/common/ToolError.h"
#include "tools/forward/CCursorFile.h"
#include "tools/forward/CStoreCheck.h"
#include "tools/forward/CSyslogMessage.h"
#include "tools/store/CStoreReader.h"
#include "tools/store/StorePath.h"
#include "tools/system/CSyslogTransport.h"
#include "tools/system/CToolPlatform.h"
#include "tools/terminal/CInterruptGuard.h"
#include "tools/text/ToolText.h"

namespace logdb_tool {

namespace {

// How often the store is looked at when it has nothing new.
const int kIdleMs = 200;
// The pause after a failed connection grows from the first to the last (--retry-max).
const int kFirstPauseMs = 100;
const int kLastPauseS = 30;
// How long a store that has just appeared may take to become one the reader opens: the host
// creates the file first and its tables after.
const int kNewStoreGraceMs = 10000;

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
  bool bSameStore = false;
  int nRetryMaxS = kLastPauseS;
};

void Note(const std::string& text) { std::fprintf(stderr, "logdb: %s\n", Printable(text).c_str()); }

// The new entries of the store, a round at a time, each round read whole in one short read
// transaction.
class CNewEntries {
 public:
  explicit CNewEntries(size_t nRound) : m_rows(nRound) {}

  // Reads the entries after nAfter, at most a round; returns how many (0 also while a writer's
  // recovery holds the store).
  size_t Read(const ILogReader& reader, int64_t nAfter) {
    RowPaging paging;
    paging.nLimit = static_cast<long long>(m_rows.size());
    std::unique_ptr<IRowCursor> pRows =
        reader.Rows(ReadFilter(), RowOrder::kOldestFirst, RowIds::After(nAfter), paging);
    size_t n = 0;
    while (n < m_rows.size() && pRows->Next(&m_rows[n])) ++n;
    if (n < m_rows.size() && pRows->Failed()) {
      if (pRows->Busy()) return 0;
      pRows->Fail("forwarding stopped");
    }
    return n;
  }

  const LogRow& Row(size_t i) const { return m_rows[i]; }

 private:
  std::vector<LogRow> m_rows;
};

// The collector as the options name it; *pnRound: the entries of one round.
SyslogTarget MakeTarget(const ForwardOptions& o, size_t* pnRound) {
  SyslogTarget target = ParseSyslogTarget(o.to);
  target.bRelp = o.bRelp;
  target.bTls = o.bTls;
  target.caFile = o.ca;
  target.certFile = o.cert;
  target.keyFile = o.key;
  target.peerName = o.tlsName;
  if (o.cert.empty() != o.key.empty()) throw UsageError("--cert and --key go together");
  if (o.nBatch < 2 || o.nBatch > 100000) throw UsageError("--batch takes a number from 2 to 100000");
  if (o.nRetryMaxS < 1 || o.nRetryMaxS > 86400)
    throw UsageError("--retry-max takes a number of seconds from 1 to 86400");
  // Half the batch waits for the collector's acknowledgement, the other half is the round being
  // sent: together never more than --batch entries sent and not yet in the cursor.
  *pnRound = static_cast<size_t>(o.nBatch / 2);
  target.nWindow = static_cast<size_t>(o.nBatch) - *pnRound;
  return target;
}

// The messages' origin; the store's identity comes from the store check once it has read the store.
SyslogOrigin MakeOrigin(const ForwardOptions& o) {
  SyslogOrigin origin;
  origin.nFacility = ParseFacility(o.facility);
  origin.hostname = o.hostname.empty() ? CToolPlatform::HostName() : o.hostname;
  return origin;
}

CStoreCheck::Settings CheckSettings(const std::string& path, const ForwardOptions& o) {
  CStoreCheck::Settings s;
  s.path = path;
  s.cursorFile = o.cursorFile;
  s.hostname = CToolPlatform::HostName();
  s.fixedId = o.storeId;
  s.bSameStore = o.bSameStore;
  return s;
}

// A service may start before its host has created the store: one line, then the path is looked at
// until something stands there. False when a stop request came first.
bool WaitForStore(const std::string& path) {
  if (PathExists(path)) return true;
  Note("waiting for the store " + path + " to be created");
  CInterruptGuard guard;
  while (!PathExists(path)) {
    if (CToolPlatform::WaitForStop(kIdleMs)) return false;
  }
  return true;
}

// One forwarding run: the store read round by round, each round sent and what the collector
// confirmed recorded in the cursor file. Runs on the command's thread until interrupted.
class CForwarder {
 public:
  // bNewStore: the store has only just appeared, and may not be one yet for a moment.
  CForwarder(const std::string& path, const ForwardOptions& o, const SyslogTarget& target, size_t nRound,
             std::unique_ptr<ISyslogTransport> pLink, CStoreCheck& check, bool bNewStore)
      : m_path(path),
        m_origin(MakeOrigin(o)),
        m_pLink(std::move(pLink)),
        m_where(target.host + ":" + target.port),
        m_nStopWaitMs(target.nTimeoutS * 1000),
        m_check(check),
        m_entries(nRound),
        m_nLastPauseMs(o.nRetryMaxS * 1000) {
    OpenStore(bNewStore);
    m_nConfirmed = m_check.Start(*m_pStore, m_mark);
    m_origin.storeId = m_check.Identity();
    m_nSaved = m_nSent = m_nConfirmed;
    const char* szOver = target.bRelp ? (target.bTls ? "RELP over TLS" : "RELP") : (target.bTls ? "TLS" : "TCP");
    const std::string store = m_origin.storeId.empty() ? "named after its first entry" : m_origin.storeId;
    Note("forwarding " + path + " (store " + store + ") to " + m_where + " over " + szOver + " from id " +
         std::to_string(m_nConfirmed + 1));
  }

  int Run() {
    CInterruptGuard guard;
    while (!CInterruptGuard::Interrupted()) {
      if (!m_bConnected && !Connect()) continue;
      ReopenIfReplaced();
      size_t nRows = 0;
      if (!ReadRound(&nRows)) continue;
      if (!m_pLink->Alive()) {
        Broken("the collector closed the connection");
        continue;
      }
      if (nRows == 0) {
        m_nPauseMs = kFirstPauseMs;  // the connection holds: the next outage starts with short pauses
        Confirm();
        Save();
        WaitForNew();
        continue;
      }
      SendRound(nRows);
      Save();
    }
    Stop();
    return kExitOk;
  }

 private:
  // Opens the store; one that has just appeared is tried again for a while, until its host has
  // made its tables.
  void OpenStore(bool bNewStore) {
    const long long nUntilMs = SteadyMs() + (bNewStore ? kNewStoreGraceMs : 0);
    for (;;) {
      m_mark = MarkStoreFile(m_path);
      std::unique_ptr<CStoreReader> pStore(new CStoreReader(m_path));
      try {
        pStore->Open();
        m_pStore = std::move(pStore);
        return;
      } catch (const ToolError& e) {
        if (e.code() != kExitStore || SteadyMs() >= nUntilMs) throw;
      }
      CToolPlatform::WaitForStop(kIdleMs);
    }
  }

  // Reads the next round, in one snapshot with the check that the store is still the one read so
  // far. False when it is another: what was sent and not yet acknowledged belongs to the old store,
  // so the connection starts anew and the new store is read from its first entry.
  bool ReadRound(size_t* pnRows) {
    m_pStore->BeginSnapshot();
    if (m_check.Replaced(*m_pStore, m_mark)) {
      m_pStore->EndSnapshot();
      m_pLink->Close();
      m_bConnected = false;
      m_sent.clear();
      m_nConfirmed = m_nSaved = m_nSent = 0;
      m_origin.storeId = m_check.Identity();
      return false;
    }
    if (m_origin.storeId != m_check.Identity()) m_origin.storeId = m_check.Identity();
    *pnRows = m_entries.Read(*m_pStore, m_nSent);
    m_pStore->EndSnapshot();
    return true;
  }

  // A clean stop: what was sent is waited for (at most the target's timeout), so that the cursor
  // names the last entry the collector confirmed.
  void Stop() {
    if (m_bConnected && !m_sent.empty()) {
      std::string why;
      if (!m_pLink->WaitConfirmed(m_nStopWaitMs, &why)) Note(m_where + ": " + why + " before the stop");
      Confirm();
    }
    Save();
    m_pLink->Close();
  }

  void Save() {
    if (m_nConfirmed != m_nSaved) {
      m_check.Save(*m_pStore, m_nConfirmed);
      m_nSaved = m_nConfirmed;
    }
  }

  // A change in place (vacuum, a key command) that put a new file in the store's place: reading
  // goes on in it, from the same id.
  // Removed and not yet made again (a host that creates its store anew): the old file is read on
  // until the new one stands there.
  void ReopenIfReplaced() {
    if (!m_pStore->Replaced(m_mark) || !PathExists(m_path)) return;
    m_mark = MarkStoreFile(m_path);
    std::unique_ptr<CStoreReader> pNew(new CStoreReader(m_path));
    pNew->Open();
    m_pStore = std::move(pNew);
  }

  // Connects, or pauses after a failed try (longer each time) and returns false. A failure that
  // trying again cannot mend ends the run.
  bool Connect() {
    std::string why;
    bool bFatal = false;
    if (!m_pLink->Connect(&why, &bFatal)) {
      if (bFatal) {
        Save();
        throw ToolError(kExitFailed, m_where + ": " + why);
      }
      Broken(why);
      CToolPlatform::WaitForStop(m_nPauseMs);
      m_nPauseMs = std::min(m_nPauseMs * 2, m_nLastPauseMs);
      return false;
    }
    // The pauses start short again only once the connection proved itself (something confirmed, or
    // an idle round with the connection still open): a collector that completes the handshake and
    // then closes at once (a client certificate it refuses) is not tried again without a pause.
    m_bConnected = true;
    if (m_bOutage) {
      m_bOutage = false;
      char szAfter[32];
      std::snprintf(szAfter, sizeof(szAfter), "%.1f", static_cast<double>(SteadyMs() - m_nOutageStartMs) / 1000);
      Note(m_where + ": connected again after " + szAfter + " s; sending from id " + std::to_string(m_nConfirmed + 1));
    }
    return true;
  }

  // One line when an outage starts and one when it ends, however many tries it takes.
  void Broken(const std::string& why) {
    m_pLink->Close();
    m_bConnected = false;
    m_sent.clear();
    m_nSent = m_nConfirmed;
    if (!m_bOutage) {
      m_bOutage = true;
      m_nOutageStartMs = SteadyMs();
      Note(m_where + ": " + why + "; trying again, " + std::to_string(kFirstPauseMs) + " ms to " +
           std::to_string(m_nLastPauseMs / 1000) + " s apart");
    }
  }

  // Nothing new: a store whose ids went back below what was sent ends the run, else a pause.
  void WaitForNew() {
    const int64_t nNewest = m_pStore->NewestId();
    if (nNewest < m_nSent) {
      Save();
      throw ToolError(kExitStore, m_path + ": its newest id " + std::to_string(nNewest) + " is below the id " +
                                      std::to_string(m_nSent) +
                                      " already forwarded: the store was replaced or emptied");
    }
    CToolPlatform::WaitForStop(kIdleMs);
  }

  void Confirm() {
    while (m_sent.size() > m_pLink->Unconfirmed()) {
      m_nConfirmed = m_sent.front();
      m_sent.pop_front();
      m_nPauseMs = kFirstPauseMs;
    }
  }

  void SendRound(size_t nRows) {
    std::string why;
    bool bOk = true;
    for (size_t i = 0; i < nRows && bOk; ++i) {
      const LogRow& row = m_entries.Row(i);
      FormatSyslogMessage(row, m_origin, &m_message);
      bOk = m_pLink->Send(m_message, &why);
      if (bOk) {
        m_sent.push_back(row.nID);
        m_nSent = row.nID;
        Confirm();
      }
    }
    if (bOk) bOk = m_pLink->Flush(&why);
    if (bOk) {
      Confirm();
    } else {
      Broken(why);
    }
  }

  const std::string m_path;
  SyslogOrigin m_origin;
  std::unique_ptr<ISyslogTransport> m_pLink;
  const std::string m_where;
  const int m_nStopWaitMs;
  CStoreCheck& m_check;
  StoreFileMark m_mark;
  std::unique_ptr<CStoreReader> m_pStore;
  CNewEntries m_entries;
  const int m_nLastPauseMs;
  int64_t m_nConfirmed = 0;
  int64_t m_nSaved = 0;
  int64_t m_nSent = 0;
  std::deque<int64_t> m_sent;  // ids sent on this connection and not yet confirmed, oldest first
  bool m_bConnected = false;
  bool m_bOutage = false;
  long long m_nOutageStartMs = 0;
  int m_nPauseMs = kFirstPauseMs;
  std::string m_message;
};

int RunForward(const std::string& path, const ForwardOptions& o) {
  size_t nRound = 0;
  const SyslogTarget target = MakeTarget(o, &nRound);
  // Before anything else, so that a build without what the target asks for says so at once.
  std::unique_ptr<ISyslogTransport> pLink = MakeSyslogTransport(target);
  // The cursor's directory before anything else: an entry sent that cannot be recorded is sent
  // again by every restart.
  CStoreCheck check(CheckSettings(path, o));
  check.CheckCursorDirectory();
  const bool bNewStore = !PathExists(path);
  if (!WaitForStore(path)) return kExitOk;
  CForwarder forwarder(path, o, target, nRound, std::move(pLink), check, bNewStore);
  return forwarder.Run();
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
                     "Start after the id this file names and record there what the collector confirmed, with the "
                     "store it belongs to (another store at the path is read from its first entry)");
    pCmd->add_flag("--same-store", p->bSameStore,
                   "Stop (exit code 3) when the store at the path is another than the cursor file's or the one "
                   "read so far, instead of forwarding the new one");
    pCmd->add_option("--retry-max", p->nRetryMaxS,
                     "The longest pause between tries to reach the collector, in seconds (default: 30)");
    pCmd->add_option("--hostname", p->hostname, "HOSTNAME of the messages (default: this machine's name)");
    pCmd->add_option("--store-id", p->storeId,
                     "The store's identity in the messages (default: made from this machine's name, the "
                     "store's path and its first entry, and kept in the cursor file)");
  }
  return [p, &store]() -> int { return RunForward(ReadStorePath(store), *p); };
}

}  // namespace logdb_tool
