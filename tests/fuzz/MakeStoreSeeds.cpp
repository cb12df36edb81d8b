// Writes the seed corpus of fuzz_store_file: small stores made by the library's own opener and
// tables, each a file of the format fuzz_store_file reads.
//   fuzz_store_file_seeds OUTDIR
// Seeds: a new store; one with entries; one pruned (free pages, a shrunk file); one with a row
// whose note spills into overflow pages (written by other means than the library); and one whose
// last entries are still in the WAL, given as a store-and-WAL pair.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/EncryptSqlite.h"
#include "tables/CTbClientLog.h"
#include "tables/CTbDevLog.h"
#include "tests/fuzz/StoreFileInput.h"

namespace {

std::vector<unsigned char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// One store in a fresh file: opened and made ready as the handler does, then filled.
class SeedStore {
 public:
  explicit SeedStore(const std::string& path) : m_path(path) {
    std::remove(path.c_str());
    if (sqlite3_openwithencrypt(path.c_str(), &m_pDb) != 0 || !m_client.CreateDBTable(m_pDb, nullptr) ||
        !m_dev.CreateDBTable(m_pDb, nullptr)) {
      std::fprintf(stderr, "cannot make a store at %s\n", path.c_str());
      std::exit(1);
    }
  }
  ~SeedStore() { sqlite3_close(m_pDb); }
  SeedStore(const SeedStore&) = delete;
  SeedStore& operator=(const SeedStore&) = delete;

  void Add(int nFrom, int nTo, size_t nNoteLength) {
    for (int i = nFrom; i <= nTo; ++i) {
      Movrel::ClientLogInfo e;
      e.nOperTime = 1797950000 + i * 60;
      e.nLogType = 1 + i % 3;
      e.nDecrInfo = 1 + i % 18;
      e.nDevType = i % 8;
      std::snprintf(e.szUserName, sizeof(e.szUserName), "user%d", i % 4);
      std::snprintf(e.szDevName, sizeof(e.szDevName), "Lobby NVR %d", i % 5);
      std::snprintf(e.szChnlName, sizeof(e.szChnlName), "Entrance %d", i % 3);
      std::string note = "note " + std::to_string(i) + " " + std::string(nNoteLength, 'n');
      std::snprintf(e.szNote, sizeof(e.szNote), "%s", note.c_str());
      if (m_client.AddClientLogInfo(&e) != 0) std::exit(1);
    }
  }
  void Exec(const char* szSql) {
    if (sqlite3_exec(m_pDb, szSql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "%s: %s\n", szSql, sqlite3_errmsg(m_pDb));
      std::exit(1);
    }
  }
  Movrel::CTbClientLog& client() { return m_client; }
  sqlite3* db() const { return m_pDb; }

 private:
  std::string m_path;
  sqlite3* m_pDb = nullptr;
  Movrel::CTbClientLog m_client;
  Movrel::CTbDevLog m_dev;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  unsetenv("LOGDB_KEY");
  const std::string out = std::string(argv[1]) + "/";
  const std::string work = out + "work.db";
  struct Seed {
    const char* szName;
    void (*fill)(SeedStore*);
  };
  const Seed kSeeds[] = {
      {"store-new", [](SeedStore*) {}},
      {"store-entries", [](SeedStore* p) { p->Add(1, 40, 20); }},
      {"store-pruned",
       [](SeedStore* p) {
         p->Add(1, 60, 200);
         p->client().DeleteClientLogInfo(1797950000 + 40 * 60);
       }},
      {"store-overflow",
       [](SeedStore* p) {
         p->Add(1, 5, 20);
         p->Exec("INSERT INTO ClientLog VALUES(6, 'u', 1797950400, 1, 'system log', 1, 'user login', 'd', 'n', 0, "
                 "'', 'c', 'n', printf('%.9000c', 'x'))");
       }},
  };
  for (const Seed& seed : kSeeds) {
    {
      SeedStore store(work);
      seed.fill(&store);
    }  // closed: the WAL is checkpointed into the file and removed
    if (!WriteFile(out + seed.szName, ReadFile(work))) return 1;
  }

  // The last entries still in the WAL: both files taken while the connection is open.
  {
    SeedStore store(work);
    store.Add(1, 20, 20);
    store.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    store.Exec("PRAGMA wal_autocheckpoint = 0");
    store.Add(21, 30, 20);
    store.client().DeleteClientLogInfo(1797950000 + 5 * 60);
    const std::vector<unsigned char> input =
        logdb_fuzz::MakeStoreAndWal(ReadFile(work), ReadFile(work + "-wal"));
    if (!WriteFile(out + "store-with-wal", input)) return 1;
  }
  std::remove(work.c_str());
  std::remove((work + "-wal").c_str());
  std::remove((work + "-shm").c_str());
  return 0;
}
