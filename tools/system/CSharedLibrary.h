// A shared library the tool opens when a command first needs it, instead of the dynamic loader
// mapping it (and running its constructors) at every start.
#ifndef LOGDB_TOOLS_SYSTEM_CSHAREDLIBRARY_H
#define LOGDB_TOOLS_SYSTEM_CSHAREDLIBRARY_H

#include <string>

namespace logdb_tool {

// Owns one handle of the system's loader. A library once opened stays mapped until the process
// ends (its atexit handlers and thread-local destructors may still run code of it); closing the
// handle only gives up this reference. One thread opens; Symbol may be called from any.
class CSharedLibrary {
 public:
  CSharedLibrary() = default;
  ~CSharedLibrary();
  CSharedLibrary(const CSharedLibrary&) = delete;
  CSharedLibrary& operator=(const CSharedLibrary&) = delete;

  // Opens the library by the name the loader knows it by (its soname). Returns false with the
  // loader's reason in *pError.
  bool Open(const char* szSoname, std::string* pError);
  // The address of an exported function or variable, or nullptr with the reason in *pError.
  void* Symbol(const char* szName, std::string* pError) const;

 private:
  void* m_pHandle = nullptr;
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_SYSTEM_CSHAREDLIBRARY_H
