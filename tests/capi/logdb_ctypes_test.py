#!/usr/bin/env python3
"""The C interface from Python's ctypes, as a host in another language uses liblogdb: three entries
written (one by "Zoë") into a folder named in UTF-8, counted and listed in a second session, a
listing stopped by its callback, pruned, counted again; and the default store of a NULL folder.
usage: logdb_ctypes_test.py LIBLOGDB"""
import ctypes
import os
import sys
import tempfile


class Entry(ctypes.Structure):
    _fields_ = [("id", ctypes.c_int32), ("time", ctypes.c_int64),
                ("log_type", ctypes.c_int32), ("log_type_text", ctypes.c_char_p),
                ("event", ctypes.c_int32), ("event_text", ctypes.c_char_p),
                ("user", ctypes.c_char_p),
                ("device_id", ctypes.c_char_p), ("device_name", ctypes.c_char_p),
                ("device_type", ctypes.c_int32), ("device_type_text", ctypes.c_char_p),
                ("channel_id", ctypes.c_char_p), ("channel_name", ctypes.c_char_p),
                ("note", ctypes.c_char_p)]


ROW_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(Entry), ctypes.c_void_p)


def load(path):
    lib = ctypes.CDLL(path)
    lib.logdb_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    lib.logdb_add.argtypes = [ctypes.POINTER(Entry)]
    lib.logdb_count.argtypes = [ctypes.c_int64, ctypes.c_int64, ctypes.POINTER(ctypes.c_int32), ctypes.c_int,
                                ctypes.c_char_p, ctypes.POINTER(ctypes.c_int32)]
    lib.logdb_list.argtypes = [ctypes.c_int64, ctypes.c_int64, ctypes.POINTER(ctypes.c_int32), ctypes.c_int,
                               ctypes.c_char_p, ctypes.c_int32, ctypes.c_int32, ROW_FN, ctypes.c_void_p]
    lib.logdb_prune.argtypes = [ctypes.c_int64]
    lib.logdb_close.restype = None
    lib.logdb_last_error.restype = ctypes.c_char_p
    return lib


def main():
    lib = load(sys.argv[1])
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(f"{what} (last error: {lib.logdb_last_error().decode()!r})")

    def count(events=None, keyword=None):
        n = ctypes.c_int32(-1)
        codes = (ctypes.c_int32 * len(events))(*events) if events else None
        rc = lib.logdb_count(1, 2**62, codes, len(events or []), keyword, ctypes.byref(n))
        return rc, n.value

    def listing(page=0, page_size=0, stop_after=None):
        rows = []

        def on_row(entry, _context):
            e = entry.contents
            rows.append((e.id, e.time, e.user.decode("utf-8"), e.event_text.decode("utf-8"), e.note.decode("utf-8")))
            return 1 if stop_after is not None and len(rows) >= stop_after else 0

        rc = lib.logdb_list(1, 2**62, None, 0, None, page, page_size, ROW_FN(on_row), None)
        return rc, rows

    with tempfile.TemporaryDirectory() as tmp:
        folder = os.path.join(tmp, "Журнал") + os.sep
        check(lib.logdb_open(folder.encode("utf-8"), b"ops") == 0, "logdb_open")
        for i, user in enumerate(["admin", "Zoë", "operator"]):
            entry = Entry(time=1797940800 + i, log_type=2, log_type_text=b"operate log", event=1 + i,
                          event_text="user login".encode("utf-8"), user=user.encode("utf-8"),
                          note=None if i == 0 else "café".encode("utf-8"))
            check(lib.logdb_add(ctypes.byref(entry)) == 0, f"logdb_add {i}")
        lib.logdb_close()
        check(os.path.isfile(os.path.join(folder, "ops.db")), "the store in the folder Журнал/")

        check(lib.logdb_open(folder.encode("utf-8"), b"ops") == 0, "logdb_open (second session)")
        check(count() == (0, 3), "count of every event is 3")
        check(count(events=[2, 3]) == (0, 2), "count of events 2 and 3 is 2")
        check(count(keyword="Zoë".encode("utf-8")) == (0, 1), "count of the keyword Zoë is 1")
        rc, rows = listing()
        check(rc == 0 and [r[2] for r in rows] == ["admin", "Zoë", "operator"], f"list 3, Zoë intact: {rows}")
        check(rc == 0 and [r[4] for r in rows] == ["", "café", "café"], f"a NULL note is \"\": {rows}")
        rc, rows = listing(stop_after=1)
        check(rc == 0 and len(rows) == 1, "a callback's non-zero result stops the listing")
        rc, rows = listing(page=1, page_size=2)
        check(rc == 0 and [r[2] for r in rows] == ["operator"], f"page 1 of 2 entries: {rows}")
        check(lib.logdb_prune(1797940802) == 0, "logdb_prune")
        check(count() == (0, 0), "count after the prune is 0")
        check(lib.logdb_add(None) == -1 and lib.logdb_last_error() != b"", "a NULL entry is refused, saying why")
        lib.logdb_close()
        check(count()[0] == -1, "after logdb_close no store is open")

        # A NULL folder is log/ under the current directory.
        here = os.getcwd()
        os.chdir(tmp)
        try:
            check(lib.logdb_open(None, None) == 0, "logdb_open(NULL, NULL)")
            lib.logdb_close()
        finally:
            os.chdir(here)
        check(os.path.isfile(os.path.join(tmp, "log", "LogDB.db")), "the default store log/LogDB.db")

    for f in failures:
        print("FAILED:", f)
    if not failures:
        print("3 written, 3 counted, 3 listed (Zoë intact), pruned, 0 left")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
