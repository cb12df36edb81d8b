// The writing commands, each run once its options are parsed. Each returns the exit code, or throws
// ToolError with its code; an interrupted write returns 130 after saying how far it got.
#ifndef LOGDB_TOOLS_COMMANDS_WRITERUNNERS_H
#define LOGDB_TOOLS_COMMANDS_WRITERUNNERS_H

#include <map>
#include <string>

#include "common/StoreOptions.h"

namespace logdb_tool {

struct AddOptions {
  std::map<std::string, std::string> fields;  // field name -> value, as given on the command line
  std::string fromFile;                       // "-" for standard input
  std::string inputFormat = "auto";           // auto, jsonl, json, csv
  bool bProgress = true;
};

enum class KeyChange { kRekey, kEncrypt, kDecrypt };

struct KeyOptions {
  KeyChange change = KeyChange::kRekey;
  std::string output;      // a new file to write; empty: in place
  std::string backup;      // in place: where the original goes (default: the store's path + ".bak")
  std::string newKeyFile;  // the new key's first line; "-" for standard input
};

// The store's path as the library forms it from the options.
std::string StorePath(const StoreOptions& store);

// add: through the host interface, in rounds that the library drains, so that every count is
// exact; the store is created when missing.
int RunAdd(const StoreOptions& store, const AddOptions& options);
// import: the same entries through the table layer, in transactions.
int RunImport(const StoreOptions& store, const AddOptions& options);
// prune: through the host interface; the numbers are counted in the file before and after.
int RunPrune(const StoreOptions& store, const std::string& before);
int RunDemo(const StoreOptions& store, int nEntries, int nThreads);
int RunChangeKey(const StoreOptions& store, const KeyOptions& options);
int RunVacuum(const StoreOptions& store);

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_COMMANDS_WRITERUNNERS_H
