-- The site's log: every workstation's entries, as the collector (rsyslog's ompgsql, see
-- contrib/rsyslog/logdb-central.conf) writes them and `logdb --central` reads them.
--
--   psql -v ON_ERROR_STOP=1 -d logdb -f logdb-site.sql
--
-- applies to an empty database (as its owner) and may be applied again. It makes
--   logdb.entry          one row per entry, partitioned by month of the entry's own time;
--   logdb.add_months(n)  the partitions of this month and the next n (run it monthly, e.g. from cron);
--   logdb_insert         the role the collector logs in as: it may only insert;
--   logdb_read           the role `logdb --central` logs in as: it may only read.
-- Give the two roles their way of logging in (a password with \password, a certificate, peer) in
-- pg_hba.conf; this file sets no password.
--
-- Retention is a partition dropped whole, which costs no vacuum:
--   DROP TABLE logdb.entry_2026_01;
-- removes every entry whose time falls in January 2026 (UTC).

\set ON_ERROR_STOP 1

CREATE SCHEMA IF NOT EXISTS logdb;

-- One row per entry. The key is the store, the entry's id and the entry's time: a partitioned table
-- can only hold a key that contains the partition's column, and partitions follow the entry's own
-- time (not when it arrived), because an entry sent again after a restart of the forwarder carries
-- the same time as the first copy and so meets it in the same partition: ON CONFLICT DO NOTHING
-- absorbs it however late it comes. Partitions by the time received would let a copy sent again
-- across the turn of a month become a second row. Retention by the entry's time is also what a
-- site means by "keep a year".
CREATE TABLE IF NOT EXISTS logdb.entry (
  seq bigint GENERATED ALWAYS AS IDENTITY,  -- the order of arrival, across every store
  workstation text NOT NULL,                -- the workstation's name as it sent it
  store text NOT NULL,                      -- the store's identity (16 hex digits)
  id bigint NOT NULL,                       -- the entry's id in its store
  oper_time bigint NOT NULL,                -- the entry's own time, as the store holds it
  received timestamptz NOT NULL DEFAULT now(),
  user_name text NOT NULL DEFAULT '',
  log_type bigint NOT NULL DEFAULT 0,
  log_type_text text NOT NULL DEFAULT '',
  event bigint NOT NULL DEFAULT 0,
  event_text text NOT NULL DEFAULT '',
  device_id text NOT NULL DEFAULT '',
  device_name text NOT NULL DEFAULT '',
  device_type bigint NOT NULL DEFAULT 0,
  device_type_text text NOT NULL DEFAULT '',
  channel_id text NOT NULL DEFAULT '',
  channel_name text NOT NULL DEFAULT '',
  note text NOT NULL DEFAULT '',
  PRIMARY KEY (store, id, oper_time)
) PARTITION BY RANGE (oper_time);

-- Entries whose month has no partition yet (a workstation's clock far off, a time of 0) land here;
-- add_months moves them into a partition made for their month.
CREATE TABLE IF NOT EXISTS logdb.entry_other PARTITION OF logdb.entry DEFAULT;

-- The questions `logdb --central` asks: a time range, one workstation's day, one event's week;
-- and in the order of arrival, what came last (of the site, of one workstation) and what follows.
CREATE INDEX IF NOT EXISTS entry_time ON logdb.entry (oper_time);
CREATE INDEX IF NOT EXISTS entry_workstation_time ON logdb.entry (workstation, oper_time);
CREATE INDEX IF NOT EXISTS entry_event_time ON logdb.entry (event, oper_time);
CREATE INDEX IF NOT EXISTS entry_seq ON logdb.entry (seq);
CREATE INDEX IF NOT EXISTS entry_workstation_seq ON logdb.entry (workstation, seq);

-- The partition of each month from this one to nAhead months on, named entry_YYYY_MM, bounded by
-- the month's first second in UTC (the entry's time counts seconds since 1970). Rows of such a
-- month that wait in the default partition move into the new one. Returns how many were made.
CREATE OR REPLACE FUNCTION logdb.add_months(nAhead integer DEFAULT 2, tFrom timestamptz DEFAULT now())
RETURNS integer LANGUAGE plpgsql AS $$
DECLARE
  tMonth timestamp := date_trunc('month', tFrom AT TIME ZONE 'UTC');
  nMade integer := 0;
  szName text;
  nLow bigint;
  nHigh bigint;
BEGIN
  FOR i IN 0..nAhead LOOP
    szName := 'entry_' || to_char(tMonth, 'YYYY_MM');
    nLow := extract(epoch FROM tMonth)::bigint;
    nHigh := extract(epoch FROM tMonth + interval '1 month')::bigint;
    IF to_regclass('logdb.' || szName) IS NULL THEN
      -- The insert waits for the lock: no entry slips into the default partition meanwhile.
      LOCK TABLE logdb.entry IN SHARE ROW EXCLUSIVE MODE;
      EXECUTE format('CREATE TABLE logdb.%I (LIKE logdb.entry INCLUDING DEFAULTS)', szName);
      EXECUTE format('WITH moved AS (DELETE FROM logdb.entry_other WHERE oper_time >= %s AND oper_time < %s '
                     'RETURNING *) INSERT INTO logdb.%I OVERRIDING SYSTEM VALUE SELECT * FROM moved',
                     nLow, nHigh, szName);
      EXECUTE format('ALTER TABLE logdb.entry ATTACH PARTITION logdb.%I FOR VALUES FROM (%s) TO (%s)',
                     szName, nLow, nHigh);
      nMade := nMade + 1;
    END IF;
    tMonth := tMonth + interval '1 month';
  END LOOP;
  RETURN nMade;
END $$;

SELECT logdb.add_months(2);

-- The collector's way in: one entry per call, its fields as the forwarder sent them (texts). An
-- entry without a store or an id it can key is left out, a number that is none becomes 0, and an
-- entry already there is absorbed, so that no entry can make the insert fail: a failed insert
-- holds back every forwarder while the collector tries it again.
CREATE OR REPLACE FUNCTION logdb.add_entry(
  szWorkstation text, szStore text, szId text, szTime text, szUser text, szLogType text, szLogTypeText text,
  szEvent text, szEventText text, szDeviceId text, szDeviceName text, szDeviceType text, szDeviceTypeText text,
  szChannelId text, szChannelName text, szNote text)
RETURNS void LANGUAGE sql SECURITY INVOKER AS $$
  INSERT INTO logdb.entry (workstation, store, id, oper_time, user_name, log_type, log_type_text, event,
                           event_text, device_id, device_name, device_type, device_type_text, channel_id,
                           channel_name, note)
  SELECT coalesce(szWorkstation, ''), szStore, szId::bigint,
         CASE WHEN szTime ~ '^-?[0-9]{1,18}$' THEN szTime::bigint ELSE 0 END,
         coalesce(szUser, ''),
         CASE WHEN szLogType ~ '^-?[0-9]{1,18}$' THEN szLogType::bigint ELSE 0 END,
         coalesce(szLogTypeText, ''),
         CASE WHEN szEvent ~ '^-?[0-9]{1,18}$' THEN szEvent::bigint ELSE 0 END,
         coalesce(szEventText, ''), coalesce(szDeviceId, ''), coalesce(szDeviceName, ''),
         CASE WHEN szDeviceType ~ '^-?[0-9]{1,18}$' THEN szDeviceType::bigint ELSE 0 END,
         coalesce(szDeviceTypeText, ''), coalesce(szChannelId, ''), coalesce(szChannelName, ''),
         coalesce(szNote, '')
  WHERE szStore <> '' AND szId ~ '^-?[0-9]{1,18}$'
  ON CONFLICT DO NOTHING
$$;

-- The two roles, each with what it needs and nothing else.
DO $$
BEGIN
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'logdb_insert') THEN
    CREATE ROLE logdb_insert LOGIN;
  END IF;
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'logdb_read') THEN
    CREATE ROLE logdb_read LOGIN;
  END IF;
END $$;

REVOKE ALL ON SCHEMA logdb FROM PUBLIC;
REVOKE ALL ON ALL FUNCTIONS IN SCHEMA logdb FROM PUBLIC;
GRANT USAGE ON SCHEMA logdb TO logdb_insert, logdb_read;
GRANT INSERT ON logdb.entry TO logdb_insert;
GRANT EXECUTE ON FUNCTION logdb.add_entry(text, text, text, text, text, text, text, text, text, text, text, text,
                                          text, text, text, text) TO logdb_insert;
GRANT SELECT ON logdb.entry TO logdb_read;
