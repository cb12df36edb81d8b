/* logdb's C interface: plain C99 functions over the process's one log database handler, for hosts
   built with any compiler (MSVC, Clang, GCC) or in another language (C# P/Invoke, Delphi, Python
   ctypes). Only integers, UTF-8 texts, one struct of them and a callback cross it, and every name
   is a C name exported by logdb.dll and liblogdb.so.

   Results: 0 success, -1 failure; logdb_last_error() then says why. No call throws, aborts or keeps
   a pointer the host passed once it has returned.

   Threads: logdb_add, logdb_count, logdb_list and logdb_prune may be called from several threads at
   once; logdb_open and logdb_close from one thread while no other call is in progress.

   The handler is the one CLogHandlerInstance::InitLogDBHandler() gives the C++ interface, so both
   interfaces can be used in one process and work on the same store: logdb_open on a handler whose
   store is open already returns 0 and keeps that store, and logdb_close ends the handler as
   CLogHandlerInstance::UninitLogDBHandler() does (detach the C++ components first). */
#ifndef LOGDB_LOGDB_C_H
#define LOGDB_LOGDB_C_H

#include <stdint.h>

#include "LogDBExport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One entry of the client log. Texts are UTF-8 and zero-terminated; NULL is "". Text longer than the
   store's field (user, log type, event and device type text 63 bytes; device and channel id 31;
   device name, channel name and note 255) is cut at the last whole UTF-8 character that fits. */
/* clang-format off */
typedef struct logdb_entry {
  int32_t id;                                   /* set when listed; ignored by logdb_add */
  int64_t time;                                 /* in the host's own unit; only compared */
  int32_t log_type;  const char* log_type_text;
  int32_t event;     const char* event_text;    /* the event code that listings select by */
  const char* user;
  const char* device_id; const char* device_name; int32_t device_type; const char* device_type_text;
  const char* channel_id; const char* channel_name;
  const char* note;                             /* texts UTF-8; NULL is "" */
} logdb_entry;
/* clang-format on */

/* Opens or creates the store dir + name + ".db" (joined as they stand: no separator is added) and
   creates the missing folders along dir. dir is UTF-8 on every platform (on Windows too, whatever
   the process's code page); NULL is "log/" ("log\" on Windows) under the current directory. name
   NULL is "LogDB". Starts the handler when none runs. 0 when the file opened, or when the handler's
   store was open already (that store stays); -1 when dir is not UTF-8 or longer than 511 bytes, name is not UTF-8 or
   longer than 63 bytes, a folder cannot be created or the file does not open (a wrong key
   included). */
LOGDB_API int logdb_open(const char* dir, const char* name);

/* Copies the entry and queues it for the handler's worker thread, which writes it; returns at once.
   0 queued; -1 entry NULL, a text that is not UTF-8, or no store opened. The host keeps the entry. */
LOGDB_API int logdb_add(const logdb_entry* entry);

/* Counts into *count the entries with from <= time <= to whose event is one of the n_events codes
   of events (events NULL or n_events 0: every event) and, when keyword is not NULL, whose user,
   event text, device name, channel name or note contains it (SQL LIKE: '%' and '_' are wildcards,
   ASCII letters compare without case). 0 done, also when nothing matched; -1 count NULL, a
   keyword that is not UTF-8, from <= 0, to < from, n_events < 0, more event codes than the
   listing takes (its list, as "(1,2,18)", holds 199 characters at most), no store opened, or a
   store that cannot be read. *count is written only on success. */
LOGDB_API int logdb_count(int64_t from, int64_t to, const int32_t* events, int n_events, const char* keyword,
                          int32_t* count);

/* Called once per listed entry, oldest first, on the thread that called logdb_list. entry and its
   texts are valid until the call returns. A non-zero result stops the listing. */
typedef int (*logdb_row_fn)(const logdb_entry* entry, void* context);

/* Lists the entries logdb_count counts, with the same arguments, one page: page_size 0 lists every
   entry (page is then not looked at); otherwise up to page_size entries from entry page * page_size
   on (page 0 is the first). Every entry of the page is read before fn is first called. 0 done (also
   when fn stopped it); -1 fn NULL, page or page_size < 0, or as for logdb_count. */
LOGDB_API int logdb_list(int64_t from, int64_t to, const int32_t* events, int n_events, const char* keyword,
                         int32_t page, int32_t page_size, logdb_row_fn fn, void* context);

/* Deletes every entry whose time is at or before before. 0 done (any number of entries); -1 before
   <= 0, no store opened, or the store refused the delete (locked for longer than its busy timeout,
   read-only, damaged). */
LOGDB_API int logdb_prune(int64_t before);

/* Returns once every entry logdb_add accepted is written, then closes the store and ends the
   handler. Does nothing when no handler runs. On Windows a host calls it before it exits. */
LOGDB_API void logdb_close(void);

/* Why the calling thread's last logdb call failed, in English (UTF-8); "" after one that succeeded.
   The text belongs to the library and stays valid until the thread's next logdb call. */
LOGDB_API const char* logdb_last_error(void);

#ifdef __cplusplus
}
#endif

#endif /* LOGDB_LOGDB_C_H */
