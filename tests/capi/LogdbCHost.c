/* A host written in C99 against logdb_c.h alone: it writes three entries into a store in a folder
   named in UTF-8 below the folder given, reads them back in a second session (one user is "Zoë"),
   prunes them and counts none. Exits 0 when everything came back as written; otherwise names the
   first step that did not.
   usage: logdb_c_host FOLDER/   (FOLDER ends with a separator) */
#include <stdio.h>
#include <string.h>

#include "logdb_c.h"

/* The store's folder below the one given: Cyrillic and a Latin letter outside ASCII. */
static const char kFolder[] = "\xD0\x96\xD1\x83\xD1\x80\xD0\xBD\xD0\xB0\xD0\xBB-Zo\xC3\xAB/"; /* "Журнал-Zoë/" */
static const char kZoe[] = "Zo\xC3\xAB";                                                        /* "Zoë" */

struct listing {
  int n_rows;
  int n_zoe;
  long long last_time;
  int in_order;
};

static int on_row(const logdb_entry* entry, void* context) {
  struct listing* seen = (struct listing*)context;
  if (strcmp(entry->user, kZoe) == 0 && strcmp(entry->note, "ok") == 0) seen->n_zoe++;
  if (seen->n_rows > 0 && entry->time <= seen->last_time) seen->in_order = 0;
  seen->last_time = entry->time;
  seen->n_rows++;
  return 0;
}

static int fail(const char* step) {
  fprintf(stderr, "logdb_c_host: %s failed: %s\n", step, logdb_last_error());
  logdb_close();
  return 1;
}

int main(int argc, char** argv) {
  char dir[1024];
  const char* users[3] = {"admin", NULL, "operator"};
  int32_t count = -1;
  struct listing seen = {0, 0, 0, 1};
  int i;
  if (argc != 2 || strlen(argv[1]) + sizeof(kFolder) > sizeof(dir)) {
    fprintf(stderr, "usage: logdb_c_host FOLDER/\n");
    return 2;
  }
  strcpy(dir, argv[1]);
  strcat(dir, kFolder);
  users[1] = kZoe;

  if (logdb_open(dir, NULL) != 0) return fail("logdb_open");
  for (i = 0; i < 3; ++i) {
    logdb_entry entry;
    memset(&entry, 0, sizeof entry); /* every text NULL, which is "" */
    entry.time = 1797940800 + i;
    entry.log_type = 2;
    entry.log_type_text = "operate log";
    entry.event = 3;
    entry.event_text = "start play";
    entry.user = users[i];
    entry.device_name = "Lobby NVR";
    entry.note = "ok";
    if (logdb_add(&entry) != 0) return fail("logdb_add");
  }
  logdb_close(); /* every entry is written */

  if (logdb_open(dir, NULL) != 0) return fail("logdb_open (second session)");
  if (logdb_count(1, 1797940802, NULL, 0, NULL, &count) != 0) return fail("logdb_count");
  if (count != 3) {
    fprintf(stderr, "logdb_c_host: counted %d entries, not 3\n", (int)count);
    return fail("the count");
  }
  if (logdb_list(1, 1797940802, NULL, 0, NULL, 0, 0, on_row, &seen) != 0) return fail("logdb_list");
  if (seen.n_rows != 3 || seen.n_zoe != 1 || !seen.in_order) {
    fprintf(stderr, "logdb_c_host: listed %d entries (%d by Zoë), %s\n", seen.n_rows, seen.n_zoe,
            seen.in_order ? "in order" : "out of order");
    return fail("the listing");
  }
  if (logdb_prune(1797940802) != 0) return fail("logdb_prune");
  if (logdb_count(1, 1797940802, NULL, 0, NULL, &count) != 0) return fail("logdb_count after the prune");
  if (count != 0) {
    fprintf(stderr, "logdb_c_host: %d entries left after the prune\n", (int)count);
    return fail("the prune");
  }
  logdb_close();
  printf("3 written, 3 counted, 3 listed (Zo\xC3\xAB intact), pruned, 0 left\n");
  return 0;
}
