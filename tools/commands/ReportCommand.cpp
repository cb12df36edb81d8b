// report: one HTML page of what a store holds, whether it is sound, what happened when and which
// devices raised alarms, for a support engineer to send.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>

#include "tools/commands/Command.h"
#include "tools/common/ToolError.h"
#include "tools/options/FilterOptions.h"
#include "tools/output/COutput.h"
#include "tools/report/CHtmlReport.h"
#include "tools/report/CReportScan.h"
#include "tools/report/CSvgTimeline.h"
#include "tools/store/CStoreReader.h"
#include "tools/store/LogEntryFields.h"
#include "tools/store/LogSource.h"
#include "tools/store/StoreSummary.h"
#include "tools/system/CToolPlatform.h"
#include "tools/text/ToolText.h"
#include "tools/text/ToolTime.h"

#ifndef LOGDB_VERSION
#define LOGDB_VERSION "unknown"
#endif

namespace logdb_tool {

namespace {

// The most entries the page lists one by one.
const size_t kMaxTableEntries = 5000;

std::string Join(const std::vector<std::string>& values) {
  std::string s;
  for (const auto& v : values) s += (s.empty() ? "" : ", ") + v;
  return s;
}

std::string CodeNames(Dict dict, const std::vector<int64_t>& codes) {
  std::vector<std::string> names;
  for (int64_t c : codes) {
    const std::string text = c >= INT32_MIN && c <= INT32_MAX ? CodeText(dict, static_cast<int>(c)) : "";
    names.push_back(text.empty() ? std::to_string(c) : text + " (" + std::to_string(c) + ")");
  }
  return Join(names);
}

// The filter as the page states it.
std::vector<std::pair<std::string, std::string>> FilterLines(const ReadFilter& f) {
  std::vector<std::pair<std::string, std::string>> lines;
  const std::string zone = IsUtc() ? " UTC" : "";
  if (f.bFrom) lines.emplace_back("since", FormatTime(f.nFrom) + zone);
  if (f.bTo) lines.emplace_back("until", FormatTime(f.nTo) + zone);
  if (!f.codes.empty()) lines.emplace_back("event", CodeNames(Dict::kEvent, f.codes));
  if (!f.types.empty()) lines.emplace_back("log type", CodeNames(Dict::kLogType, f.types));
  if (!f.users.empty()) lines.emplace_back("user", Join(f.users));
  if (!f.devices.empty()) lines.emplace_back("device", Join(f.devices));
  if (!f.channels.empty()) lines.emplace_back("channel", Join(f.channels));
  if (f.bText) {
    std::string text = f.pattern.size() >= 2 ? f.pattern.substr(1, f.pattern.size() - 2) : f.pattern;
    if (f.bEscaped) {
      std::string plain;
      for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        plain += text[i];
      }
      lines.emplace_back("text", plain);
    } else {
      lines.emplace_back("like", text);
    }
  }
  return lines;
}

// When they are few, every entry the filter selects whole, for the page's table, oldest first.
std::vector<LogRow> TableEntries(const ILogReader& reader, const ReadFilter& filter) {
  std::vector<LogRow> entries;
  RowPaging paging;
  paging.nLimit = static_cast<long long>(kMaxTableEntries);
  std::unique_ptr<IRowCursor> pRows = reader.Rows(filter, RowOrder::kAsStored, RowIds(), paging);
  LogRow row;
  while (pRows->Next(&row)) entries.push_back(row);
  if (pRows->Failed()) pRows->Fail("reading the entries failed");
  std::stable_sort(entries.begin(), entries.end(),
                   [](const LogRow& a, const LogRow& b) { return a.nPosition < b.nPosition; });
  return entries;
}

void WriteFile(const std::string& path, const std::string& page) {
  if (path == "-") {
    COutput::Stdout().Write(page);
    COutput::Stdout().Finish();
    return;
  }
  // A page that could not be written whole is removed, when this made the file.
  const bool bExisted = CToolPlatform::Status(path).nError == 0;
  std::unique_ptr<FILE, int (*)(FILE*)> file(CToolPlatform::OpenFile(path, "wb"), &std::fclose);
  if (!file) throw ToolError(kExitFailed, "cannot write " + path + ": " + std::strerror(errno));
  const bool bWritten = std::fwrite(page.data(), 1, page.size(), file.get()) == page.size();
  const int nWriteError = errno;
  const bool bClosed = std::fclose(file.release()) == 0;
  if (bWritten && bClosed) return;
  const int nError = bWritten ? errno : nWriteError;
  if (!bExisted) CToolPlatform::RemoveFile(path);
  throw ToolError(kExitFailed, "cannot write " + path + ": " + std::strerror(nError));
}

// The file a report goes to by default: logdb-report-STORE-YYYY-MM-DD.html in the current
// directory, STORE the store's name with anything but letters, digits, '.', '_' and '-' as '_'.
std::string DefaultReportPath(const std::string& storeName, int64_t nNow) {
  std::string name = storeName.empty() ? "LogDB" : storeName;
  for (char& c : name) {
    const bool bKeep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!bKeep) c = '_';
  }
  return "logdb-report-" + name + "-" + FormatTime(nNow).substr(0, 10) + ".html";
}

// The page's header: the title, what the source is and the filter. A store's info lines come from
// the file; the site's table says only where it is.
ReportHeader MakeHeader(const CStoreReader* pStore, const std::string& title, const ReadFilter& filter) {
  ReportHeader header;
  header.title = title;
  // The first and last id and time come from the tally pass, for the entries it selects.
  if (pStore != nullptr) {
    header.info = StoreInfoLines(*pStore, false);
  } else {
    header.info.emplace_back("source", "the site's table logdb.entry (--central)");
  }
  header.filters = FilterLines(filter);
  header.madeAt = FormatTime(Now()) + (IsUtc() ? " UTC" : "");
  header.version = LOGDB_VERSION;
  return header;
}

// Writes the report of the entries filter selects from the store at path (or the site's table, when
// conninfo names one) to outPath ("-": standard output). Returns the exit code.
int RunReport(const std::string& path, const std::string& conninfo, const std::string& storeName,
              const ReadFilter& filter, const std::string& outPath) {
  RequireSiteForHosts(conninfo, filter);
  std::unique_ptr<CStoreReader> pStore;
  std::unique_ptr<ILogReader> pSite;
  std::future<std::vector<StoreCheck>> checks;
  if (conninfo.empty()) {
    pStore.reset(new CStoreReader(path));
    pStore->Open();
    // verify's checks read the whole file as the entries' pass does: on a connection of their own,
    // at the same time. A site's table has no file of ours to check.
    checks = std::async(std::launch::async, [&path] {
      CStoreReader checked(path);
      checked.Open(false);
      return CheckStore(checked);
    });
  } else {
    pSite = OpenCentralReader(conninfo);
  }
  const ILogReader& store = pStore ? static_cast<const ILogReader&>(*pStore) : *pSite;
  // Everything but the checks is read in one transaction: one moment of a store a host may be
  // writing.
  store.BeginSnapshot();
  ReportHeader header = MakeHeader(pStore.get(), storeName.empty() ? (pStore ? "LogDB" : "Site") : storeName, filter);

  // One pass over the selected entries in the order they were written, for what is counted.
  CReportScan scan;
  store.Tally(filter, TallyFields::kCountsChannelsNotes, scan, "the report");
  scan.Finish();
  const std::vector<LogRow> lastAlarms = store.EntriesById(scan.LastAlarmIds(), "reading the last alarms failed");
  // When they are few, every entry whole for the table: a second pass, over the same entries.
  std::vector<LogRow> entries;
  const bool bTable = scan.Total() <= static_cast<long long>(kMaxTableEntries);
  if (bTable && scan.Total() > 0) entries = TableEntries(store, filter);
  store.EndSnapshot();
  if (checks.valid()) header.checks = checks.get();

  const CSvgTimeline timeline(scan.Quarters(), scan.FirstTime(), scan.LastTime());
  const std::string page =
      CHtmlReport(header, scan, timeline, lastAlarms, bTable ? &entries : nullptr, kMaxTableEntries).Page();
  WriteFile(outPath, page);
  if (outPath != "-") {
    std::fprintf(stderr, "Wrote %s: %lld %s, %zu KB\n", Printable(outPath).c_str(), scan.Total(),
                 scan.Total() == 1 ? "entry" : "entries", (page.size() + 1023) / 1024);
  }
  return kExitOk;
}

}  // namespace

CommandRunner AddReportCommand(CLI::App& app, const StoreOptions& store, bool bOptions) {
  CLI::App* pCmd = app.add_subcommand(
      "report",
      "Write one HTML page: the store, its checks, a timeline, the top events, users and devices, alarms and sessions");
  std::shared_ptr<FilterHandles> pFilter;
  if (bOptions) pFilter = AddFilterOptions(pCmd);
  auto pOut = std::make_shared<std::string>();
  pCmd->add_option("-o,--output", *pOut,
                   "The page's file (default: logdb-report-STORE-DATE.html in the current directory; - for standard "
                   "output)");
  return [&store, pFilter, pOut]() -> int {
    const ReadFilter filter = MakeFilter(*pFilter);
    const std::string conninfo = CentralConninfo(store);
    const std::string name = conninfo.empty() ? store.name : std::string("site");
    const std::string outPath = pOut->empty() ? DefaultReportPath(name, Now()) : *pOut;
    return RunReport(conninfo.empty() ? ReadStorePath(store) : std::string(), conninfo, name, filter, outPath);
  };
}

}  // namespace logdb_tool
