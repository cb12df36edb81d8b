// The store's key from a key file (LOGDB_KEY_FILE) or the environment (LOGDB_KEY). The file's
// permissions are checked on POSIX only: Windows has no group or other mode bits.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "platform/CStoreKey.h"
#include "tests/testing/HandlerFixture.h"

namespace {

using logdb_test::Entry;
using logdb_test::HostTest;
using logdb_test::LogCapture;
using logdb_test::ScopedEnv;
using logdb_test::StoreReader;
using logdb_test::TempDir;

// CheckKeyFiles looks for the word "horse" in the log to see whether the key leaked, so a changed
// key must still contain it.
const char kSecret[] = "correct horse battery staple";

// Binary mode keeps "\r\n" as written. The inner block closes the stream, so the content is on
// disk before the mode changes and a caller's Load reads the whole file.
std::string WriteKeyFile(const TempDir& dir, const std::string& name, const std::string& content, mode_t mode) {
  const std::string path = dir.file(name);
  { std::ofstream(path, std::ios::binary) << content; }
  // The umask decides the mode a new file gets, so the mode under test is set explicitly
  // afterwards.
  chmod(path.c_str(), mode);
  return path;
}

struct KeyFileCase {
  const char* szName;
  std::string content;
  mode_t mode;
  bool bOk;
  std::string key;    // expected when accepted
  const char* szWhy;  // part of the refusal's line, or of the one line an accepted key gets ("": none)
};

// Each file as the key file (the environment's key beside it is not looked at): the key it gives,
// or a refusal in one line that names the file and never shows the key.
void CheckKeyFiles(const std::vector<KeyFileCase>& cases) {
  TempDir tmp;
  int i = 0;
  for (const KeyFileCase& c : cases) {
    const std::string path = WriteKeyFile(tmp, "key" + std::to_string(i++), c.content, c.mode);
    ScopedEnv file(LOGDB_KEY_FILE_VARIABLE, path.c_str());
    ScopedEnv env(LOGDB_KEY_VARIABLE, "the environment's key");  // not looked at beside a file
    LogCapture log;
    std::string key = "left over";
    EXPECT_EQ(c.bOk, Movrel::CStoreKey::Load(&key)) << c.szName;
    EXPECT_EQ(c.bOk ? c.key : "", key) << c.szName;
    if (c.bOk && c.szWhy[0] == '\0') {
      EXPECT_EQ(0u, log.size()) << c.szName;
    } else {
      ASSERT_EQ(1u, log.size()) << c.szName;
      const logdb_test::LoggedLine line = log.lines()[0];
      EXPECT_EQ("StoreKey", line.file) << c.szName;
      EXPECT_NE(std::string::npos, line.message.find(path)) << c.szName << ": " << line.message;
      EXPECT_NE(std::string::npos, line.message.find(c.szWhy)) << c.szName << ": " << line.message;
      EXPECT_EQ(std::string::npos, line.message.find("horse")) << c.szName << ": the key is never shown";
      EXPECT_EQ(std::string::npos, line.message.find("kkkk")) << c.szName << ": the key is never shown";
    }
  }
}

TEST(StoreKey, KeyFileFirstLineOrRefusalNamingTheFile) {
  const std::string longLine(1025, 'k');
  CheckKeyFiles({
      {"first line, newline", std::string(kSecret) + "\nsecond line\n", 0600, true, kSecret, ""},
      {"CRLF", std::string(kSecret) + "\r\n", 0400, true, kSecret, ""},
      {"no newline", kSecret, 0600, true, kSecret, ""},
      {"1024 bytes", std::string(1024, 'k') + "\n", 0600, true, std::string(1024, 'k'), ""},
      {"empty first line", "\n" + std::string(kSecret) + "\n", 0600, false, "", "empty"},
      {"empty file", "", 0600, false, "", "empty"},
      {"line too long", longLine + "\n", 0600, false, "", "longer"},
      // cmd's "echo key > file" writes "key \r\n": said, and kept, since a store may be keyed so.
      {"ends in a space", std::string(kSecret) + " \r\n", 0600, true, std::string(kSecret) + " ", "ends in a space"},
      {"ends in a tab", std::string(kSecret) + "\t\n", 0600, true, std::string(kSecret) + "\t", "ends in a space"},
  });
}

TEST(StoreKey, KeyFileOthersMayReadOrWriteIsRefusedNamingTheFile) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows has no group or other permission bits: who may read the key file is its ACL's matter";
#endif
  // Each mode adds a different bit to the owner's 0600: 0644 lets group and others read, 0640 only
  // the group, 0602 lets others write. Any one of them is enough for refusal.
  CheckKeyFiles({
      {"readable by others", std::string(kSecret) + "\n", 0644, false, "", "others"},
      {"readable by the group", std::string(kSecret) + "\n", 0640, false, "", "others"},
      {"writable by others", std::string(kSecret) + "\n", 0602, false, "", "others"},
  });
}

TEST(StoreKey, MissingKeyFileIsRefusedAndTheEnvironmentStays) {
  TempDir tmp;
  {
    ScopedEnv file(LOGDB_KEY_FILE_VARIABLE, tmp.file("absent").c_str());
    LogCapture log;
    std::string key;
    EXPECT_FALSE(Movrel::CStoreKey::Load(&key));
    ASSERT_EQ(1u, log.size());
    EXPECT_NE(std::string::npos, log.lines()[0].message.find(tmp.file("absent")));
  }
  {
    // This path exists but cannot be read as a key file, so it takes another way to failure than
    // the absent file and must also log one line.
    ScopedEnv file(LOGDB_KEY_FILE_VARIABLE, tmp.path().c_str());  // a directory
    LogCapture log;
    std::string key;
    EXPECT_FALSE(Movrel::CStoreKey::Load(&key));
    EXPECT_EQ(1u, log.size());
  }
  struct Case {
    const char* szFile;
    const char* szEnv;
    const char* szKey;
  };
  const Case cases[] = {{nullptr, "from the environment", "from the environment"},
                        {"", "from the environment", "from the environment"},
                        {nullptr, nullptr, ""},
                        {"", "", ""}};
  // Without a key file Load succeeds whether or not the environment has a key; having none is no
  // error, unlike a named file that cannot be used.
  for (const Case& c : cases) {
    ScopedEnv file(LOGDB_KEY_FILE_VARIABLE, c.szFile);
    ScopedEnv env(LOGDB_KEY_VARIABLE, c.szEnv);
    std::string key = "left over";
    EXPECT_TRUE(Movrel::CStoreKey::Load(&key));
    EXPECT_EQ(c.szKey, key);
  }
}

TEST_F(HostTest, KeyFileKeysTheStoreAsTheSameKeyInTheEnvironmentWould) {
  LOGDB_REQUIRE_CODEC();
  const std::string path = WriteKeyFile(m_dir, "store.key", std::string(kSecret) + "\n", 0600);
  {
    // Both settings last until Shutdown has written the queue and closed the store. They end with
    // the block, so the reader below cannot get its key from the file.
    ScopedEnv file(LOGDB_KEY_FILE_VARIABLE, path.c_str());
    ScopedEnv env(LOGDB_KEY_VARIABLE, nullptr);
    ASSERT_EQ(0, m_pComponent->OpenLogDB(DirArg().c_str(), nullptr));
    const Movrel::ClientLogInfo e = Entry(100, 1, "KEYFILE-USER-MARK");
    ASSERT_EQ(0, m_pComponent->AddClientLog(&e));
    Shutdown();
  }
  // Looks at the raw bytes, past SQLite. A missing mark alone would also fit an entry that was
  // never written; the last check shows that it is there.
  std::ifstream in(DbPath(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(std::string::npos, bytes.find("KEYFILE-USER-MARK"));
  ScopedEnv env(LOGDB_KEY_VARIABLE, kSecret);
  EXPECT_EQ(std::vector<std::string>{"KEYFILE-USER-MARK"}, StoreReader(DbPath()).Texts("SELECT szUserName FROM ClientLog"));
}

TEST_F(HostTest, KeyFileOthersMayReadFailsTheOpen) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows has no group or other permission bits: a key file is not refused for them";
#endif
  const std::string path = WriteKeyFile(m_dir, "store.key", std::string(kSecret) + "\n", 0644);
  ScopedEnv file(LOGDB_KEY_FILE_VARIABLE, path.c_str());
  LogCapture log;
  EXPECT_EQ(-1, m_pComponent->OpenLogDB(DirArg().c_str(), nullptr));
  const Movrel::ClientLogInfo e = Entry(100, 1);
  EXPECT_EQ(-1, m_pComponent->AddClientLog(&e));
  struct stat st;
  EXPECT_NE(0, stat(DbPath().c_str(), &st)) << "no plain file is written instead";
  // One line for both calls: the refused open logs it, and the failed AddClientLog adds none.
  ASSERT_EQ(1u, log.size());
  EXPECT_NE(std::string::npos, log.lines()[0].message.find(path));
  EXPECT_EQ(std::string::npos, log.lines()[0].message.find(kSecret));
}

// A key file that is a FIFO, a device, a socket or a directory fails the open at once, as any key
// file that cannot be used does: -1, nothing written, one line naming the file and what it is. Each
// open runs beside a watchdog that lets go of a waiting open, so that a regression fails here.
TEST_F(HostTest, KeyFileThatIsNoRegularFileFailsTheOpenAtOnce) {
  TempDir other;
  logdb_test::NotRegularFiles kinds(other);
  ASSERT_GE(kinds.cases().size(), 3u);
  for (const logdb_test::NotRegularFiles::Case& c : kinds.cases()) {
    ScopedEnv file(LOGDB_KEY_FILE_VARIABLE, c.path.c_str());
    ScopedEnv env(LOGDB_KEY_VARIABLE, kSecret);  // not looked at beside a file
    LogCapture log;
    std::future<int> open =
        std::async(std::launch::async, [&] { return m_pComponent->OpenLogDB(DirArg().c_str(), nullptr); });
    if (open.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << c.szName << ": OpenLogDB waited on the key file until the test let go of it";
      kinds.Release();
    }
    EXPECT_EQ(-1, open.get()) << c.szName;
    const Movrel::ClientLogInfo e = Entry(100, 1);
    EXPECT_EQ(-1, m_pComponent->AddClientLog(&e)) << c.szName;
    struct stat st;
    EXPECT_NE(0, stat(DbPath().c_str(), &st)) << c.szName << ": no plain file is written instead";
    ASSERT_EQ(1u, log.size()) << c.szName;
    EXPECT_EQ("StoreKey", log.lines()[0].file) << c.szName;
    EXPECT_NE(std::string::npos,
              log.lines()[0].message.find("key file " + c.path + " refused: not a regular file (" + c.szKind + ")"))
        << c.szName << ": " << log.lines()[0].message;
  }
}

}  // namespace
