#include "tools/report/CSvgTimeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "tools/report/CHtmlReport.h"
#include "tools/store/StoreSummary.h"

namespace logdb_tool {

namespace {

// Bounds the steps of the filling loop, so a few entries lying years apart do not produce a huge
// chart.
const size_t kMaxFilledBuckets = 2000;

// The layout, in SVG user units (the element scales to the page's width).
const double kWidth = 1000, kHeight = 300;
// Margins around the plot: the left one holds the count labels, the top one the unit and the
// marks, the bottom one the time labels and legend. They leave 928 by 204 units for the bars.
const double kLeft = 60, kRight = 12, kTop = 34, kBottom = 62;

// The smallest of 1, 2, 5 times a power of ten that is at least n.
long long NiceCeiling(long long n) {
  // For 13 the first round tries 1, 2 and 5, the second 10 and then 20, which is returned. Zero or
  // less gives 1, so the result can serve as a loop step.
  long long nStep = 1;
  while (true) {
    for (long long m : {1, 2, 5}) {
      if (m * nStep >= n) return m * nStep;
    }
    nStep *= 10;
  }
}

// One decimal is kept and a trailing ".0" dropped, which shortens the markup: 60.0 becomes "60",
// 38.67 becomes "38.7".
std::string Number(double f) {
  char sz[32];
  std::snprintf(sz, sizeof(sz), "%.1f", f);
  std::string s = sz;
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s;
}

}  // namespace

// The order must match the slots the scan assigns to log types, since the index is the only link
// between a count and its name.
const std::array<const char*, kTypeSlots>& TypeSlotNames() {
  static const std::array<const char*, kTypeSlots> names = {"system log", "operate log", "alarm log", "other type"};
  return names;
}

CSvgTimeline::CSvgTimeline(const QuarterCounts& quarters, int64_t nFirst, int64_t nLast, int64_t nMaxHourSpan) {
  // An empty scan still has its first and last times at their opposite extremes, so the
  // subtraction below would overflow, and there would be no first or last label to fill between.
  if (quarters.empty()) return;
  m_bByHour = nLast - nFirst <= nMaxHourSpan;
  // Labels start with the year and go down to the smaller units, so the map's text order is time
  // order.
  std::map<std::string, TimelineBucket> byLabel;
  std::map<std::string, int64_t> starts;  // label -> the start of its first quarter
  for (const auto& q : quarters) {
    const int64_t nStart = q.first * 900;
    const std::string label = BucketLabel(nStart, m_bByHour);
    TimelineBucket& b = byLabel[label];
    b.label = label;
    for (size_t i = 0; i < kTypeSlots; ++i) b.counts[i] += q.second[i];
    auto it = starts.emplace(label, nStart).first;
    // The quarters come from an unordered map, so the earliest start of a label may turn up after
    // a later one.
    it->second = std::min(it->second, nStart);
  }
  // Fill the empty buckets between the first and the last, when there are not too many.
  std::vector<TimelineBucket> filled;
  const std::string lastLabel = starts.rbegin()->first;
  int64_t t = starts.begin()->second;
  bool bOk = true;
  for (size_t i = 0; bOk; ++i) {
    const std::string label = BucketLabel(t, m_bByHour);
    // A step that gives the same label again must not add the bucket, and its counts, a second
    // time.
    if (filled.empty() || filled.back().label != label) {
      auto it = byLabel.find(label);
      TimelineBucket b;
      b.label = label;
      if (it != byLabel.end()) b = it->second;
      filled.push_back(b);
    }
    // Compared with >= so that the loop also ends if a step passes over the last label.
    if (label >= lastLabel) break;
    if (i >= kMaxFilledBuckets) bOk = false;
    t = NextBucket(t, m_bByHour);
    // A negative time means there is no usable next bucket, and the filled list is given up.
    if (t < 0) bOk = false;
  }
  if (bOk) {
    m_buckets.swap(filled);
  } else {
    // The fallback has only buckets with entries, still in time order but with gaps no longer
    // visible.
    for (auto& b : byLabel) m_buckets.push_back(std::move(b.second));
  }
}

// Returns indexes into m_buckets, not copies. The stable sort puts the earlier of two equally busy
// buckets first.
std::vector<size_t> CSvgTimeline::Busiest(size_t nCount) const {
  std::vector<size_t> order;
  for (size_t i = 0; i < m_buckets.size(); ++i) {
    if (m_buckets[i].Total() > 0) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [this](size_t a, size_t b) { return m_buckets[a].Total() > m_buckets[b].Total(); });
  if (order.size() > nCount) order.resize(nCount);
  return order;
}

// Sets no colours itself; shapes carry class names for the page's style to pick up. The title id
// is fixed, so a page can hold one such element without a clash.
std::string CSvgTimeline::Svg() const {
  std::string s;
  s += "<svg class=\"timeline\" viewBox=\"0 0 " + Number(kWidth) + " " + Number(kHeight) +
       "\" role=\"img\" aria-labelledby=\"timeline-title\" preserveAspectRatio=\"xMidYMid meet\">";
  s += std::string("<title id=\"timeline-title\">Entries per ") + (m_bByHour ? "hour" : "day") +
       ", stacked by log type</title>";
  // Starts at 1 so that an empty chart still has a scale and y() does not divide by zero.
  long long nMax = 1;
  for (const auto& b : m_buckets) nMax = std::max(nMax, b.Total());
  // Gridlines a round step apart, the top one at or above the busiest bucket.
  const long long nStep = NiceCeiling((nMax + 3) / 4);
  const long long nTop = (nMax + nStep - 1) / nStep * nStep;
  const double fPlotW = kWidth - kLeft - kRight;
  const double fPlotH = kHeight - kTop - kBottom;
  const double fBottom = kTop + fPlotH;
  // SVG's y grows downwards, so 0 maps to the bottom edge at 238 and nTop to 34.
  auto y = [&](long long n) { return fBottom - fPlotH * static_cast<double>(n) / static_cast<double>(nTop); };

  s += "<g class=\"axis y\">";
  for (long long n = 0; n <= nTop; n += nStep) {
    const std::string fy = Number(y(n));
    s += "<line x1=\"" + Number(kLeft) + "\" x2=\"" + Number(kWidth - kRight) + "\" y1=\"" + fy + "\" y2=\"" + fy +
         "\"" + (n == 0 ? " class=\"base\"" : "") + "/>";
    s += "<text x=\"" + Number(kLeft - 6) + "\" y=\"" + Number(y(n) + 4) + "\" text-anchor=\"end\">" + Grouped(n) +
         "</text>";
  }
  s += "<text class=\"unit\" x=\"" + Number(kLeft - 6) + "\" y=\"" + Number(kTop - 20) + "\" text-anchor=\"end\">" +
       std::string("entries") + "</text></g>";

  // The bars, and the x labels far enough apart to be read.
  const size_t n = m_buckets.size();
  const double fSlot = n > 0 ? fPlotW / static_cast<double>(n) : fPlotW;
  // Bars leave a gap of 18 percent of the slot, except in slots of 4 units or less, where the gap
  // would be too thin to see.
  const double fBar = fSlot > 4 ? fSlot * 0.82 : fSlot;
  // Keeps labels at least 64 units apart. With 24 buckets a slot is 38.7 units, 64 / 38.7 rounds
  // up to 2, and every second bucket gets a label.
  const size_t nLabelEvery = std::max<size_t>(1, static_cast<size_t>(std::ceil(64.0 / fSlot)));
  const std::vector<size_t> busiest = Busiest(3);
  // Collected apart during the same loop and appended after the bars, so that they form a group of
  // their own.
  std::string labels = "<g class=\"axis x\">";
  std::string previousDay;
  for (size_t i = 0; i < n; ++i) {
    const TimelineBucket& b = m_buckets[i];
    const double fX = kLeft + fSlot * static_cast<double>(i) + (fSlot - fBar) / 2;
    const auto rank = std::find(busiest.begin(), busiest.end(), i);
    s += std::string("<g class=\"bar") + (rank != busiest.end() ? " busiest" : "") + "\" data-bucket=\"" +
         HtmlText(b.label) + "\" data-entries=\"" + std::to_string(b.Total()) + "\"><title>" + HtmlText(b.label) +
         ": " + Grouped(b.Total()) + (b.Total() == 1 ? " entry" : " entries");
    std::string parts;
    for (size_t k = 0; k < kTypeSlots; ++k) {
      if (b.counts[k] == 0) continue;
      parts += (parts.empty() ? "" : ", ") + std::string(TypeSlotNames()[k]) + " " + Grouped(b.counts[k]);
    }
    if (!parts.empty()) s += " (" + parts + ")";
    s += "</title>";
    long long nBelow = 0;
    for (size_t k = 0; k < kTypeSlots; ++k) {
      if (b.counts[k] == 0) continue;
      // A rect is placed by its top edge, so fY1, the higher count, is its y. The minimum height
      // of 0.5 keeps a tiny count visible beside a very large one.
      const double fY0 = y(nBelow), fY1 = y(nBelow + b.counts[k]);
      s += "<rect class=\"t" + std::to_string(k + 1) + "\" x=\"" + Number(fX) + "\" y=\"" + Number(fY1) +
           "\" width=\"" + Number(fBar) + "\" height=\"" + Number(std::max(fY0 - fY1, 0.5)) + "\"/>";
      nBelow += b.counts[k];
    }
    if (rank != busiest.end()) {
      s += "<text class=\"mark\" x=\"" + Number(fX + fBar / 2) + "\" y=\"" + Number(y(b.Total()) - 5) +
           "\" text-anchor=\"middle\">" + "\xE2\x96\xB2" + std::to_string(rank - busiest.begin() + 1) + "</text>";
    }
    s += "</g>";
    // Labels: hh:00 or MM-DD under the bar, the date or year under it where it changes.
    const std::string day = b.label.substr(0, m_bByHour ? 10 : 4);
    if (i % nLabelEvery == 0) {
      const double fMid = fX + fBar / 2;
      // "2024-05-01 13:00" shows as "13:00" and "2024-05-01" as "05-01". A label too short to cut
      // is shown whole, as substr throws when it starts past the end.
      const std::string main = m_bByHour ? (b.label.size() >= 16 ? b.label.substr(11, 5) : b.label)
                                         : (b.label.size() >= 10 ? b.label.substr(5, 5) : b.label);
      labels += "<line x1=\"" + Number(fMid) + "\" x2=\"" + Number(fMid) + "\" y1=\"" + Number(fBottom) + "\" y2=\"" +
                Number(fBottom + 4) + "\"/>";
      labels += "<text x=\"" + Number(fMid) + "\" y=\"" + Number(fBottom + 16) + "\" text-anchor=\"middle\">" +
                HtmlText(main) + "</text>";
      // Compared only at labelled buckets, so a date that changes between two labels appears under
      // the next one.
      if (day != previousDay) {
        labels += "<text class=\"day\" x=\"" + Number(fMid) + "\" y=\"" + Number(fBottom + 30) +
                  "\" text-anchor=\"middle\">" + HtmlText(day) + "</text>";
        previousDay = day;
      }
    }
  }
  s += labels + "</g>";

  // The legend, below the labels.
  double fX = kLeft;
  // Entries sit 110 units apart from x = 60, which puts the four types at 60 to 390 and the mark's
  // explanation at 500.
  const double fLegendY = kHeight - 12;
  s += "<g class=\"legend\">";
  for (size_t k = 0; k < kTypeSlots; ++k) {
    s += "<rect class=\"t" + std::to_string(k + 1) + "\" x=\"" + Number(fX) + "\" y=\"" + Number(fLegendY - 9) +
         "\" width=\"10\" height=\"10\"/><text x=\"" + Number(fX + 14) + "\" y=\"" + Number(fLegendY) + "\">" +
         TypeSlotNames()[k] + "</text>";
    fX += 110;
  }
  s += "<text class=\"mark\" x=\"" + Number(fX) + "\" y=\"" + Number(fLegendY) + "\">\xE2\x96\xB2 the busiest " +
       (m_bByHour ? "hours" : "days") + "</text></g>";
  s += "</svg>";
  return s;
}

}  // namespace logdb_tool
