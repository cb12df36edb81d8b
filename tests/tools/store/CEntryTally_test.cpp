// The tally stats and the report share: quarter hours before the epoch, the device it counts by,
// and the type slots of the timeline.
#include "tools/store/CEntryTally.h"

#include <gtest/gtest.h>

namespace {

using logdb_tool::CEntryTally;
using logdb_tool::LogRow;
using logdb_tool::QuarterOf;

TEST(CEntryTally, AQuarterHourHoldsTheTimesFromItsStart) {
  struct Case {
    const char* szName;
    int64_t nTime;
    int64_t nQuarter;
  };
  const Case cases[] = {
      {"the epoch", 0, 0},         {"the last second of the first", 899, 0},  {"the second", 900, 1},
      {"a second before", -1, -1}, {"the start of the one before", -900, -1}, {"a second before that", -901, -2},
  };
  for (const Case& c : cases) EXPECT_EQ(c.nQuarter, QuarterOf(c.nTime)) << c.szName;
}

TEST(CEntryTally, CountsByDeviceNameElseIdAndByTypeSlot) {
  CEntryTally tally;
  LogRow row;
  row.nID = 7;
  row.nOperTime = 1000;
  row.nLogType = 3;
  row.devName = "Lobby";
  tally.Add(row);
  row.nID = 9;
  row.nOperTime = 1001;
  row.nLogType = 42;  // no type of the timeline's: the last slot
  row.devName.clear();
  row.devId = "D2";
  tally.Add(row);
  EXPECT_EQ(2, tally.Total());
  EXPECT_EQ(7, tally.FirstId());
  EXPECT_EQ(9, tally.LastId());
  EXPECT_EQ(1000, tally.FirstTime());
  EXPECT_EQ(1001, tally.LastTime());
  EXPECT_EQ(1, tally.Devices().at("Lobby"));
  EXPECT_EQ(1, tally.Devices().at("D2"));
  const auto& slots = tally.Quarters().at(1);
  EXPECT_EQ(0, slots[0] + slots[1]);
  EXPECT_EQ(1, slots[2]);
  EXPECT_EQ(1, slots[3]);
}

}  // namespace
