// Shared fixtures: fresh temporary directories, captured print-log lines, scoped environment.
#ifndef LOGDB_TESTS_TESTSUPPORT_H
#define LOGDB_TESTS_TESTSUPPORT_H

#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "VPrintLog.h"

namespace logdb_test {

// A directory of its own under the temporary directory, removed with everything in it at the end of
// the scope.
class TempDir {
 public:
  TempDir() {
#if defined(_WIN32)
    char szBase[MAX_PATH + 1] = {0};
    GetTempPathA(sizeof(szBase), szBase);
    std::random_device rd;
    for (int i = 0; i < 100 && m_path.empty(); ++i) {
      const std::string candidate = std::string(szBase) + "logdb-test-" + std::to_string(rd());
      if (CreateDirectoryA(candidate.c_str(), nullptr)) m_path = candidate;
    }
#else
    const char* szBase = std::getenv("TMPDIR");
    std::string templ = std::string(szBase && *szBase ? szBase : "/tmp") + "/logdb-test-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    const char* szPath = mkdtemp(buf.data());
    m_path = szPath ? szPath : "";
#endif
  }
  ~TempDir() { RemoveTree(m_path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_path; }
  // path() + "/" + name
  std::string file(const std::string& name) const { return m_path + "/" + name; }

  static void RemoveTree(const std::string& path) {
    if (path.empty()) return;
#if defined(_WIN32)
    const DWORD nAttr = GetFileAttributesA(path.c_str());
    if (nAttr == INVALID_FILE_ATTRIBUTES) return;
    if (nAttr & FILE_ATTRIBUTE_DIRECTORY) {
      WIN32_FIND_DATAA found;
      HANDLE hFind = FindFirstFileA((path + "\\*").c_str(), &found);
      if (hFind != INVALID_HANDLE_VALUE) {
        do {
          const std::string name = found.cFileName;
          if (name != "." && name != "..") RemoveTree(path + "\\" + name);
        } while (FindNextFileA(hFind, &found));
        FindClose(hFind);
      }
      RemoveDirectoryA(path.c_str());
    } else {
      DeleteFileA(path.c_str());
    }
#else
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      if (DIR* pDir = opendir(path.c_str())) {
        while (dirent* pEntry = readdir(pDir)) {
          const std::string name = pEntry->d_name;
          if (name != "." && name != "..") RemoveTree(path + "/" + name);
        }
        closedir(pDir);
      }
      rmdir(path.c_str());
    } else {
      unlink(path.c_str());
    }
#endif
  }

 private:
  std::string m_path;
};

struct LoggedLine {
  std::string file;
  int line;
  std::string function;
  std::string module;
  int level;
  std::string message;
};

// Captures every print-log line written while it lives.
class LogCapture {
 public:
  LogCapture() { vorn::VPrintLog::instance()->SetSink(&LogCapture::Sink, this); }
  ~LogCapture() { vorn::VPrintLog::instance()->SetSink(nullptr, nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LoggedLine> lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }
  size_t size() const { return lines().size(); }
  void clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
  }

 private:
  static void Sink(void* pContext, const vorn::VPrintLogRecord& r) {
    auto* self = static_cast<LogCapture*>(pContext);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_lines.push_back({r.szFile, r.nLine, r.szFunction, r.szModule, r.nLevel, r.szMessage});
  }
  mutable std::mutex m_mutex;
  std::vector<LoggedLine> m_lines;
};

// Sets (or, with nullptr, unsets) an environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* szName, const char* szValue) : m_name(szName) {
    const char* szOld = std::getenv(szName);
    m_bHadOld = szOld != nullptr;
    if (m_bHadOld) m_old = szOld;
    Set(szName, szValue);
  }
  ~ScopedEnv() { Set(m_name.c_str(), m_bHadOld ? m_old.c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void Set(const char* szName, const char* szValue) {
#if defined(_WIN32)
    _putenv_s(szName, szValue ? szValue : "");
#else
    if (szValue) setenv(szName, szValue, 1);
    else unsetenv(szName);
#endif
  }
  std::string m_name;
  std::string m_old;
  bool m_bHadOld = false;
};

// Skips a test that needs an encrypted store in a build without encryption.
#if defined(LOGDB_HAS_CODEC)
#define LOGDB_REQUIRE_CODEC() (void)0
#else
#define LOGDB_REQUIRE_CODEC() GTEST_SKIP() << "built without encryption"
#endif

}  // namespace logdb_test

#endif  // LOGDB_TESTS_TESTSUPPORT_H
