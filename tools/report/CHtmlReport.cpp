#include "tools/report/CHtmlReport.h"

#include <algorithm>
#include <cstdio>

#include "ReportAssets.h"
#include "tools/store/LogEntryFields.h"
#include "tools/text/ToolText.h"
#include "tools/text/ToolTime.h"

namespace logdb_tool {

namespace {

// Users and devices in their tables; device and channel rows and days in the heat map.
const size_t kTopRows = 10;
const size_t kMapRows = 20;
// When alarms span more days than this, the map keeps the latest ones.
const size_t kMapDays = 31;

// The heat map's columns: the alarm events in the order a support engineer asks about them.
const int kAlarmOrder[] = {14, 13, 15, 16, 17, 18};

// Turns pairs of hex digits into bytes and those into padded Base64, the form in which a
// Content-Security-Policy names a hash. A 32-byte SHA-256 digest gives 44 characters, the last of
// them '='.
std::string Base64OfHex(const char* szHex) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  // Setting bit 0x20 folds upper case to lower, so 'F' and 'f' both give 15. Other characters are
  // not rejected: the input has to be hex digits.
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  // Checking both characters of a pair keeps the loop inside the string; a lone last digit is
  // dropped.
  for (const char* p = szHex; p[0] != '\0' && p[1] != '\0'; p += 2)
    bytes += static_cast<char>(nibble(p[0]) * 16 + nibble(p[1]));
  std::string out;
  // Three bytes make 24 bits, written as four 6-bit digits; bytes missing from the last group
  // count as zero and show as '='. The single byte ff gives v = 0xff0000, digits 63 and 48, and so
  // "/w==".
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t nLeft = bytes.size() - i;
    // The casts to unsigned char stop a byte of 0x80 or more from being sign-extended, which would
    // set bits belonging to its neighbours.
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (nLeft > 1) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (nLeft > 2) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += nLeft > 1 ? kDigits[(v >> 6) & 63] : '=';
    out += nLeft > 2 ? kDigits[v & 63] : '=';
  }
  return out;
}

// One decimal, so 1 of 3 gives "33.3%". A whole of zero gives "0.0%" instead of a division by
// zero.
std::string Percent(long long nPart, long long nWhole) {
  char sz[32];
  std::snprintf(sz, sizeof(sz), "%.1f%%",
                nWhole > 0 ? 100.0 * static_cast<double>(nPart) / static_cast<double>(nWhole) : 0.0);
  return sz;
}

// "2 h 05 min", "4 min 10 s", "12 s".
std::string Duration(int64_t nSeconds) {
  char sz[64];
  // Only two units are shown and the rest is cut off, not rounded: 7500 s is 2 hours with 300 s
  // left, hence "2 h 05 min", and 7559 s reads the same.
  if (nSeconds >= 3600) {
    std::snprintf(sz, sizeof(sz), "%lld h %02lld min", static_cast<long long>(nSeconds / 3600),
                  static_cast<long long>(nSeconds % 3600 / 60));
  } else if (nSeconds >= 60) {
    std::snprintf(sz, sizeof(sz), "%lld min %02lld s", static_cast<long long>(nSeconds / 60),
                  static_cast<long long>(nSeconds % 60));
  } else {
    std::snprintf(sz, sizeof(sz), "%lld s", static_cast<long long>(nSeconds));
  }
  return sz;
}

// The code is a 64-bit number but the dictionary takes an int, so the range is checked before the
// cast; otherwise a large code could wrap round and take another event's name. A code out of range
// or without a name shows as "event" and its number. The result is plain text, which the caller
// still has to escape.
std::string EventName(int64_t nCode) {
  const std::string name =
      nCode >= INT32_MIN && nCode <= INT32_MAX ? CodeText(Dict::kEvent, static_cast<int>(nCode)) : "";
  return name.empty() ? "event " + std::to_string(nCode) : name;
}

// Same range check and fallback as EventName, against the log type dictionary.
std::string TypeName(int64_t nCode) {
  const std::string name =
      nCode >= INT32_MIN && nCode <= INT32_MAX ? CodeText(Dict::kLogType, static_cast<int>(nCode)) : "";
  return name.empty() ? "type " + std::to_string(nCode) : name;
}

// A cell holding a time, sorted by its number.
std::string TimeCell(int64_t nTime) {
  return "<td class=\"time\" data-v=\"" + std::to_string(nTime) + "\">" + HtmlText(FormatTime(nTime)) + "</td>";
}

// data-v holds the plain digits because the visible text has commas: 1234567 shows as "1,234,567",
// which does not parse as one number when the column is sorted.
std::string NumberCell(long long n) {
  return "<td class=\"num\" data-v=\"" + std::to_string(n) + "\">" + Grouped(n) + "</td>";
}

// A horizontal bar for a share of the largest value.
std::string BarCell(long long n, long long nMax) {
  // The width is a percentage of the largest value, matching the viewBox, which is 100 units wide.
  // An nMax of zero gives an empty bar.
  const double f = nMax > 0 ? 100.0 * static_cast<double>(n) / static_cast<double>(nMax) : 0;
  char sz[160];
  // A count above zero gets a bar of at least 0.5, so 1 out of 1000 (0.1) can still be seen.
  // snprintf cuts what does not fit, so longer markup here needs a larger buffer.
  std::snprintf(sz, sizeof(sz),
                "<td class=\"bar\"><svg class=\"hbar\" viewBox=\"0 0 100 8\" preserveAspectRatio=\"none\" "
                "aria-hidden=\"true\"><rect width=\"%.1f\" height=\"8\"/></svg></td>",
                std::max(f, n > 0 ? 0.5 : 0.0));
  return sz;
}

// Returns markup: text is escaped, while szEmpty is written as it stands and so has to be a
// literal without special characters.
std::string Or(const std::string& text, const char* szEmpty) {
  return text.empty() ? std::string("<span class=\"none\">") + szEmpty + "</span>" : HtmlText(text);
}

// A ranked table: name, entries, share, bar.
void RankedTable(std::string& out, const char* szTitle, const std::vector<std::pair<std::string, long long>>& rows,
                 long long nTotal, size_t nAll) {
  out += "<div class=\"ranked\"><h3>" + std::string(szTitle);
  // nAll is the number of names before the list was cut; the note appears only if some were left
  // out.
  if (nAll > rows.size())
    out += " <small>(top " + std::to_string(rows.size()) + " of " + Grouped(static_cast<long long>(nAll)) + ")</small>";
  out += "</h3><table><thead><tr><th>" + std::string(szTitle) +
         "</th><th class=\"num\">entries</th><th class=\"num\">share</th><th></th></tr></thead><tbody>";
  // Bars are scaled to the largest row, shares to nTotal. With rows of 50 and 25 out of 200, the
  // bars are 100 and 50 wide but the shares read 25.0% and 12.5%.
  long long nMax = 0;
  for (const auto& r : rows) nMax = std::max(nMax, r.second);
  for (const auto& r : rows) {
    // The name goes in unescaped because it may carry markup of its own; callers pass it already
    // escaped.
    out += "<tr><td>" + r.first + "</td>" + NumberCell(r.second) + "<td class=\"num\">" + Percent(r.second, nTotal) +
           "</td>" + BarCell(r.second, nMax) + "</tr>";
  }
  out += "</tbody></table></div>";
}

// Sorts by count, largest first, and cuts the list to nTop. Equal counts are ordered by name,
// because an unordered_map has no dependable order and the same data could otherwise give
// different tables, or even different names at the cut.
std::vector<std::pair<std::string, long long>> Ranked(const std::unordered_map<std::string, long long>& counts,
                                                      size_t nTop) {
  std::vector<std::pair<std::string, long long>> ranked(counts.begin(), counts.end());
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  if (ranked.size() > nTop) ranked.resize(nTop);
  // Escaping comes after the sort and the cut, so names are compared as stored and only the rows
  // that remain are converted.
  for (auto& r : ranked) r.first = Or(r.first, "(none)");
  return ranked;
}

}  // namespace

// Printable runs first, so whatever it puts in is escaped as well. Both kinds of quote are
// replaced, which lets the result stand inside a quoted attribute as well as between tags.
std::string HtmlText(const std::string& text) {
  const std::string printable = Printable(text);
  std::string out;
  out.reserve(printable.size());
  for (char c : printable) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Grouped(long long n) {
  // Negating in unsigned arithmetic also works for the smallest long long, whose positive
  // counterpart does not fit in a long long.
  const unsigned long long nMagnitude =
      n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
  const std::string digits = std::to_string(nMagnitude);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits left are a multiple of three: in 1234567 before the 2
    // (six left) and before the 5 (three left). The test on i prevents a leading comma, as in
    // ",123".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

// Everything is refused by default, and the one style block and one script are admitted by their
// SHA-256. The hashes have to match the embedded texts byte for byte, or the browser ignores the
// block. Style attributes and inline event handlers are refused too, so markup added to the page
// has to use classes or SVG attributes, as BarCell does.
std::string ReportPolicy() {
  return "default-src 'none'; style-src 'sha256-" + Base64OfHex(kReportCssSha256) + "'; script-src 'sha256-" +
         Base64OfHex(kReportJsSha256) + "'; img-src 'none'; base-uri 'none'; form-action 'none'";
}

std::string CHtmlReport::Page() const {
  std::string out;
  // Only a starting size that saves early reallocations; a longer page still grows.
  out.reserve(256 * 1024);
  out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
  out += "<meta http-equiv=\"Content-Security-Policy\" content=\"" + ReportPolicy() + "\">";
  out += "<meta name=\"referrer\" content=\"no-referrer\">";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  out += "<meta name=\"generator\" content=\"logdb " + HtmlText(m_header.version) + "\">";
  out += "<title>" + HtmlText("Log report: " + m_header.title) + "</title>";
  // The style text goes in raw with nothing added around it: the browser hashes exactly what
  // stands between the tags, so even an extra newline would break the match with ReportPolicy.
  out += std::string("<style>") + kReportCss + "</style></head>\n<body>\n";
  Header(out);
  // With nothing selected the sections are left out, and Header writes the notice that takes their
  // place.
  if (m_scan.Total() > 0) {
    Timeline(out);
    Tops(out);
    AlarmMap(out);
    Sessions(out);
    Alarms(out);
    Entries(out);
  }
  out += "<footer>Made by logdb " + HtmlText(m_header.version) + " on " + HtmlText(m_header.madeAt) +
         ". The page is one file: it loads nothing and its one script only sorts the tables.</footer>\n";
  // As with the style, not a character may come between the script tags and the text. It stands
  // after the tables, so they are already parsed when it runs.
  out += std::string("<script>") + kReportJs + "</script>\n</body></html>\n";
  return out;
}

void CHtmlReport::Header(std::string& out) const {
  // The number of failed checks decides the verdict's class and wording, and whether the list of
  // checks starts unfolded.
  int nProblems = 0;
  for (const StoreCheck& c : m_header.checks) nProblems += c.bOk ? 0 : 1;
  out += "<header><h1>Log report <span class=\"store\">" + HtmlText(m_header.title) + "</span></h1>";
  out += "<p class=\"verdict " + std::string(nProblems == 0 ? "ok" : "bad") + "\" id=\"verdict\">" +
         (nProblems == 0 ? std::string("The store is sound")
                         : std::to_string(nProblems) + (nProblems == 1 ? " problem" : " problems") + " found") +
         " <small>(logdb verify: " + std::to_string(m_header.checks.size()) + " checks)</small></p>";
  out += "<div class=\"facts\"><table class=\"info\"><tbody>";
  for (const auto& l : m_header.info) {
    std::string value = HtmlText(l.second);
    std::string id;
    // Only this row is treated as a number: it gets an id and thousands separators.
    if (l.first == "entries") {
      id = " id=\"store-entries\"";
      // stoll throws for text that does not start with a number or is out of range; the escaped
      // text set above then stays as the value.
      try {
        value = Grouped(std::stoll(l.second));
      } catch (const std::exception&) {
      }
    }
    out += "<tr><th>" + HtmlText(l.first) + "</th><td" + id + ">" + value + "</td></tr>";
  }
  out += "<tr><th>selected</th><td><span id=\"selected\">" + Grouped(m_scan.Total()) + "</span> " +
         (m_scan.Total() == 1 ? "entry" : "entries");
  // The first and last ids and times are written only when there is an entry to take them from.
  if (m_scan.Total() > 0) {
    out += ", ids " + std::to_string(m_scan.FirstId()) + " to " + std::to_string(m_scan.LastId()) + ", times " +
           HtmlText(FormatTime(m_scan.FirstTime())) + " to " + HtmlText(FormatTime(m_scan.LastTime())) +
           (IsUtc() ? " UTC" : "");
  }
  out += "</td></tr><tr><th>filters</th><td>";
  if (m_header.filters.empty()) {
    out += "none: every entry";
  } else {
    for (size_t i = 0; i < m_header.filters.size(); ++i) {
      out += (i ? "; " : "") + HtmlText(m_header.filters[i].first) + " <code>" + HtmlText(m_header.filters[i].second) +
             "</code>";
    }
  }
  out += "</td></tr><tr><th>made</th><td>" + HtmlText(m_header.madeAt) + " by logdb " + HtmlText(m_header.version) +
         "</td></tr></tbody></table>";
  // The list starts open if a check failed, so the reason shows without a click.
  out += "<details class=\"checks\"" + std::string(nProblems ? " open" : "") + "><summary>The checks</summary><ul>";
  for (const StoreCheck& c : m_header.checks) {
    out += std::string("<li class=\"") + (c.bOk ? "ok" : "bad") + "\">" + (c.bOk ? "ok" : "FAILED") + " " +
           HtmlText(c.what) + (c.detail.empty() ? "" : ": " + HtmlText(c.detail)) + "</li>";
  }
  out += "</ul></details></div></header>\n";
  if (m_scan.Total() == 0) out += "<p class=\"empty\">No entries are selected.</p>\n";
}

void CHtmlReport::Timeline(std::string& out) const {
  out += std::string("<section id=\"timeline\"><h2>Entries per ") + (m_timeline.ByHour() ? "hour" : "day") +
         (IsUtc() ? " (UTC)" : "") + "</h2>";
  out += m_timeline.Svg();
  // Busiest gives positions in Buckets(), not the buckets themselves, and the order it returns
  // them in becomes the ranks 1 to 3.
  const std::vector<size_t> busiest = m_timeline.Busiest(3);
  if (!busiest.empty()) {
    out += std::string("<p class=\"busiest\">The busiest ") + (m_timeline.ByHour() ? "hours" : "days") + ": ";
    for (size_t i = 0; i < busiest.size(); ++i) {
      const TimelineBucket& b = m_timeline.Buckets()[busiest[i]];
      out += (i ? ", " : "") + std::string("\xE2\x96\xB2") + std::to_string(i + 1) + " " + HtmlText(b.label) + " (" +
             Grouped(b.Total()) + ")";
    }
    out += ".</p>";
  }
  out += "</section>\n";
}

// Events and log types are listed in full, so their own size is passed as nAll and no "top" note
// appears. Users and devices are cut to kTopRows by Ranked, and the size of the whole map is
// passed for the note.
void CHtmlReport::Tops(std::string& out) const {
  out += "<section id=\"tops\"><h2>Events, users and devices</h2><div class=\"grid\">";
  std::vector<std::pair<std::string, long long>> events, types;
  // Names are escaped here because RankedTable writes them as they are; the code follows in small
  // print as real markup.
  for (const auto& e : m_scan.Events())
    events.emplace_back(HtmlText(EventName(e.first)) + " <small>" + std::to_string(e.first) + "</small>", e.second);
  // A stable sort leaves events with equal counts in the order the scan lists them.
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  for (const auto& t : m_scan.Types()) types.emplace_back(HtmlText(TypeName(t.first)), t.second);
  std::stable_sort(types.begin(), types.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  RankedTable(out, "event", events, m_scan.Total(), events.size());
  RankedTable(out, "log type", types, m_scan.Total(), types.size());
  RankedTable(out, "user", Ranked(m_scan.Users(), kTopRows), m_scan.Total(), m_scan.Users().size());
  RankedTable(out, "device", Ranked(m_scan.Devices(), kTopRows), m_scan.Total(), m_scan.Devices().size());
  out += "</div></section>\n";
}

void CHtmlReport::AlarmMap(std::string& out) const {
  out += "<section id=\"alarms-map\"><h2>Alarms per device and channel</h2>";
  const std::vector<const ReportAlarmRow*> rows = m_scan.AlarmRows();
  if (rows.empty()) {
    out += "<p class=\"empty\">No alarms.</p></section>\n";
    return;
  }
  // Days are gathered from every alarm row, also those beyond kMapRows, then sorted and made
  // unique to give one set of columns for all rows.
  std::vector<std::string> days;
  for (const ReportAlarmRow* r : rows) {
    for (const auto& d : r->days) days.push_back(d.first);
  }
  std::sort(days.begin(), days.end());
  days.erase(std::unique(days.begin(), days.end()), days.end());
  const size_t nAllDays = days.size();
  // Erases from the front, where the sort has put the smallest labels; these are the oldest days
  // as long as a label starts with the year, then month and day.
  if (days.size() > kMapDays) days.erase(days.begin(), days.end() - static_cast<std::ptrdiff_t>(kMapDays));
  // The first rows are taken as they come. The caption calls them the ones with the most alarms,
  // so it relies on the order AlarmRows returns.
  const size_t nShown = std::min(rows.size(), kMapRows);
  // The largest count of one row on one day, the reference for the shades. It starts at 1, so the
  // division for the level cannot be by zero. All days of the shown rows count, including those
  // dropped from the columns.
  long long nMax = 1;
  for (size_t i = 0; i < nShown; ++i) {
    for (const auto& d : rows[i]->days) {
      long long n = 0;
      for (long long k : d.second) n += k;
      nMax = std::max(nMax, n);
    }
  }
  out += "<p>" + Grouped(m_scan.Alarms()) + " alarms on " + Grouped(static_cast<long long>(rows.size())) +
         " devices and channels";
  if (rows.size() > nShown) out += " (the " + std::to_string(nShown) + " with the most shown)";
  if (nAllDays > days.size())
    out += "; the last " + std::to_string(days.size()) + " of " + std::to_string(nAllDays) + " days";
  out += ". A darker cell holds more alarms of that day.</p>";
  out += "<div class=\"scroll\"><table class=\"heat\"><thead><tr><th>device</th><th>channel</th>";
  for (int nCode : kAlarmOrder) out += "<th class=\"num kind\">" + HtmlText(EventName(nCode)) + "</th>";
  out += "<th class=\"num\">all</th>";
  // The heading keeps only month and day, "2024-03-05" becoming "03-05", with the full label in
  // the tooltip; a label under ten characters is shown whole.
  for (const std::string& d : days)
    out += "<th class=\"day\" title=\"" + HtmlText(d) + "\">" + HtmlText(d.size() >= 10 ? d.substr(5, 5) : d) + "</th>";
  out += "</tr></thead><tbody>";
  for (size_t i = 0; i < nShown; ++i) {
    const ReportAlarmRow& r = *rows[i];
    out += "<tr><td>" + Or(r.device, "(none)") + "</td><td>" + Or(r.channel, "(none)") + "</td>";
    for (int nCode : kAlarmOrder) {
      // kinds is indexed by the distance from the first alarm code, so each code in kAlarmOrder
      // has to lie within the alarm range.
      const long long n = r.kinds[static_cast<size_t>(nCode - kFirstAlarmCode)];
      out += n ? "<td class=\"num\">" + Grouped(n) + "</td>" : "<td class=\"num zero\"></td>";
    }
    out += "<td class=\"num\"><b>" + Grouped(r.nTotal) + "</b></td>";
    for (const std::string& d : days) {
      auto it = r.days.find(d);
      // A day without an entry for this row gets the empty class h0, which keeps the cells under
      // their headings.
      if (it == r.days.end()) {
        out += "<td class=\"h0\"></td>";
        continue;
      }
      long long n = 0;
      std::string title = HtmlText(d);
      for (int nCode : kAlarmOrder) {
        const long long k = it->second[static_cast<size_t>(nCode - kFirstAlarmCode)];
        n += k;
        if (k) title += ", " + HtmlText(EventName(nCode)) + " " + Grouped(k);
      }
      // Rounds up to a level from 1 to 5, so the smallest count still gets a shade. With nMax 40,
      // 8 alarms give (40 + 39) / 40 = 1, 9 give (45 + 39) / 40 = 2 and 40 give 5.
      const long long nLevel = std::max<long long>(1, (n * 5 + nMax - 1) / nMax);
      out += "<td class=\"h" + std::to_string(nLevel) + "\" title=\"" + title + "\">" + Grouped(n) + "</td>";
    }
    out += "</tr>";
  }
  out += "</tbody></table></div></section>\n";
}

// Writes two tables: totals for each user, then single sessions. The second may hold fewer
// sessions than were counted, and its heading then says so.
void CHtmlReport::Sessions(std::string& out) const {
  out += "<section id=\"sessions\"><h2>User sessions</h2>";
  const auto& users = m_scan.UserSessions();
  if (users.empty()) {
    out += "<p class=\"empty\">No logins or logouts.</p></section>\n";
    return;
  }
  out +=
      "<p>A login opens a session of its user, the same user's next logout closes it; a session still open at "
      "another login of the user, or at the end of the entries, has no length. Actions are the user's entries in "
      "between.</p>";
  out +=
      "<table class=\"sortable\" id=\"session-users\"><thead><tr><th>user</th><th class=\"num\" "
      "data-type=\"number\">sessions</th><th class=\"num\" data-type=\"number\">closed</th><th class=\"num\" "
      "data-type=\"number\">time in them</th><th class=\"num\" data-type=\"number\">longest</th><th class=\"num\" "
      "data-type=\"number\">actions</th><th class=\"num\" data-type=\"number\">logouts without login</th></tr>"
      "</thead><tbody>";
  for (const auto& u : users) {
    const ReportUserSessions& s = u.second;
    // Durations carry their seconds in data-v, because texts such as "2 h 05 min" and "12 s" do
    // not sort by length.
    out += "<tr><td>" + Or(u.first, "(none)") + "</td>" + NumberCell(s.nSessions) + NumberCell(s.nClosed) +
           "<td class=\"num\" data-v=\"" + std::to_string(s.nTotalSeconds) + "\">" + Duration(s.nTotalSeconds) +
           "</td><td class=\"num\" data-v=\"" + std::to_string(s.nLongestSeconds) + "\">" +
           Duration(s.nLongestSeconds) + "</td>" + NumberCell(s.nActions) + NumberCell(s.nLogoutsAlone) + "</tr>";
  }
  out += "</tbody></table>";
  const auto& sessions = m_scan.Sessions();
  out += "<h3>The sessions";
  if (m_scan.SessionCount() > static_cast<long long>(sessions.size()))
    out +=
        " <small>(the last " + std::to_string(sessions.size()) + " of " + Grouped(m_scan.SessionCount()) + ")</small>";
  out +=
      "</h3><table class=\"sortable\" id=\"session-list\"><thead><tr><th>user</th><th>login note</th><th "
      "data-type=\"number\">login</th><th data-type=\"number\">logout</th><th class=\"num\" "
      "data-type=\"number\">length</th><th class=\"num\" data-type=\"number\">actions</th><th>most "
      "frequent</th></tr></thead><tbody>";
  for (const ReportSession& s : sessions) {
    // Copied into a vector to be sorted by count; the three most frequent events make up the last
    // column.
    std::vector<std::pair<int64_t, long long>> events(s.events.begin(), s.events.end());
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string top;
    for (size_t i = 0; i < events.size() && i < 3; ++i)
      top += (i ? ", " : "") + HtmlText(EventName(events[i].first)) + " " + Grouped(events[i].second);
    out += "<tr><td>" + Or(s.user, "(none)") + "</td><td>" + HtmlText(s.note) + "</td>" + TimeCell(s.nLogin);
    if (s.bClosed) {
      // A logout stamped earlier than its login, as after the clock was set back, counts as zero
      // length, not a negative one.
      const int64_t nLength = std::max<int64_t>(0, s.nLogout - s.nLogin);
      out += TimeCell(s.nLogout) + "<td class=\"num\" data-v=\"" + std::to_string(nLength) + "\">" + Duration(nLength) +
             "</td>";
    } else {
      // The -1 keeps sessions without a logout apart from real lengths, which are never below
      // zero, when the column is sorted.
      out += "<td data-v=\"-1\"><span class=\"none\">no logout</span></td><td class=\"num\" data-v=\"-1\"></td>";
    }
    out += NumberCell(s.nActions) + "<td>" + top + "</td></tr>";
  }
  out += "</tbody></table></section>\n";
}

// Shared by the alarm and entry tables. Rows are written in the order given, so the caller decides
// whether the newest or the oldest comes first; szId has to be unique on the page.
void CHtmlReport::EntryTable(std::string& out, const char* szId, const std::vector<LogRow>& rows) const {
  out += std::string("<table class=\"sortable entries\" id=\"") + szId +
         "\"><thead><tr><th class=\"num\" data-type=\"number\">id</th><th data-type=\"number\">time</th><th>user</th>"
         "<th>event</th><th>device</th><th>channel</th><th>note</th></tr></thead><tbody>";
  for (const LogRow& r : rows) {
    // The event text stored with the row wins; the name looked up from the code is used only if
    // that text is empty. Device and channel fall back in the same way from name to id.
    const std::string event = r.decrInfo.empty() ? EventName(r.nDecrInfo) : r.decrInfo;
    // The row is marked by its code, both ends of the range included, whatever the event text
    // says.
    const bool bAlarm = r.nDecrInfo >= kFirstAlarmCode && r.nDecrInfo <= kLastAlarmCode;
    out += std::string("<tr") + (bAlarm ? " class=\"alarm\"" : "") + "><td class=\"num\" data-v=\"" +
           std::to_string(r.nID) + "\">" + std::to_string(r.nID) + "</td>" + TimeCell(r.nOperTime) + "<td>" +
           HtmlText(r.user) + "</td><td>" + HtmlText(event) + "</td><td>" +
           HtmlText(r.devName.empty() ? r.devId : r.devName) + "</td><td>" +
           HtmlText(r.chnlName.empty() ? r.chnlId : r.chnlName) + "</td><td>" + HtmlText(r.note) + "</td></tr>\n";
  }
  out += "</tbody></table>";
}

void CHtmlReport::Alarms(std::string& out) const {
  const auto& alarms = m_lastAlarms;
  out += "<section id=\"last-alarms\"><h2>The last alarms</h2>";
  if (alarms.empty()) {
    out += "<p class=\"empty\">No alarms.</p></section>\n";
    return;
  }
  // "last" is added only if the scan counted more alarms than are kept here. "Newest first"
  // describes the order of m_lastAlarms, which nothing here sorts.
  out += "<details><summary>The " +
         std::string(m_scan.Alarms() > static_cast<long long>(alarms.size()) ? "last " : "") +
         Grouped(static_cast<long long>(alarms.size())) + " of " + Grouped(m_scan.Alarms()) +
         " alarms, newest first</summary>";
  EntryTable(out, "alarm-table", alarms);
  out += "</details></section>\n";
}

void CHtmlReport::Entries(std::string& out) const {
  out += "<section id=\"all-entries\"><h2>The entries</h2>";
  // A null list means that the rows were not kept, not that there are none: the section then gives
  // the count and the limit. The summary further down says "All", so a list that is present has to
  // be complete and oldest first.
  if (m_pEntries == nullptr) {
    out += "<p>" + Grouped(m_scan.Total()) + " entries are selected: more than the " +
           Grouped(static_cast<long long>(m_nMaxEntries)) +
           " this table shows. Narrow the filters (--since, --until, --code, --device, ...) for a table of every "
           "entry.</p></section>\n";
    return;
  }
  out += "<details><summary>All " + Grouped(m_scan.Total()) + " entries, oldest first</summary>";
  EntryTable(out, "entry-table", *m_pEntries);
  out += "</details></section>\n";
}

}  // namespace logdb_tool
