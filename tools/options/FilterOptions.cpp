// The options that select entries, shared by the reading commands.
#include "tools/options/FilterOptions.h"

namespace logdb_tool {

std::shared_ptr<FilterHandles> AddFilterOptions(CLI::App* pCmd) {
  auto p = std::make_shared<FilterHandles>();
  ReadFilterOptions& f = p->options;
  pCmd->add_option("-S,--since,--from", f.from,
                   "Earliest time: YYYY-MM-DD, YYYY-MM-DDThh:mm[:ss] (local), seconds since 1970, now, today, "
                   "yesterday, -1h, \"2 days ago\"");
  pCmd->add_option("-U,--until,--to", f.to, "Latest time, the same forms; a date alone means the end of that day");
  pCmd->add_option("-c,--code", f.codes, "Event code or name, e.g. 14 or \"motion detect\"; repeatable (default: all)")
      ->take_all();
  pCmd->add_option("-t,--type", f.types,
                   "Log type code or name: \"system log\", \"operate log\", \"alarm log\"; repeatable")
      ->take_all();
  pCmd->add_option("-u,--user", f.users, "User name, exactly (ASCII case ignored); repeatable")->take_all();
  pCmd->add_option("-d,--device", f.devices, "Device id or name, exactly (ASCII case ignored); repeatable")->take_all();
  pCmd->add_option("--channel", f.channels, "Channel id or name, exactly (ASCII case ignored); repeatable")->take_all();
  pCmd->add_option("--host", f.hosts, "With --central: the workstation by its name, exactly; repeatable")->take_all();
  pCmd->add_option("--store", f.stores, "With --central: the store by its identity (16 hex digits); repeatable")
      ->take_all();
  p->pGrep = pCmd->add_option(
      "-g,--grep", f.grep,
      "Text that user, event, device id or name, channel id or name, or note contains, literally (ASCII case "
      "ignored)");
  p->pLike = pCmd->add_option("--keyword,--like", f.like,
                              "The same fields with a LIKE pattern: % any text, _ any one character");
  return p;
}

ReadFilter MakeFilter(const FilterHandles& h) {
  ReadFilterOptions o = h.options;
  o.bGrep = h.pGrep->count() > 0;
  o.bLike = h.pLike->count() > 0;
  return MakeReadFilter(o);
}

}  // namespace logdb_tool
