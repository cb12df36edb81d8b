// The options of list, follow and export, parsed into a listing's settings.
#include "tools/options/ListOptions.h"

#include <stdexcept>

#include "tools/common/ToolError.h"

namespace logdb_tool {

namespace {

long long ParseCount(const std::string& text, const char* szOption) {
  size_t nUsed = 0;
  long long n = -1;
  try {
    n = std::stoll(text, &nUsed, 10);
  } catch (const std::out_of_range&) {
    throw UsageError(std::string(szOption) + ": " + text + " is too large");
  } catch (const std::exception&) {
    nUsed = 0;
  }
  if (nUsed != text.size() || text.empty())
    throw UsageError(std::string(szOption) + " takes a number, not '" + text + "'");
  if (n < 0) throw UsageError(std::string(szOption) + " must not be negative");
  return n;
}

}  // namespace

void AddLastOption(CLI::App* pCmd, ListHandles& h) {
  h.pLast = pCmd->add_option("-n,--last", h.last, "The newest N entries (default N: 10)")->expected(0, 1);
}

ListSettings MakeListSettings(const ListHandles& h) {
  ListSettings s = h.settings;
  if (h.pLast != nullptr && h.pLast->count() > 0) s.nLast = h.last.empty() ? 10 : ParseCount(h.last, "--last");
  if (!h.offset.empty()) s.nOffset = ParseCount(h.offset, "--offset");
  if (!h.limit.empty()) s.nLimit = ParseCount(h.limit, "--limit");
  s.format = ParseRowFormat(h.format);
  s.bPager = !h.bNoPager;
  return s;
}

}  // namespace logdb_tool
