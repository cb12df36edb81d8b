# What the forwarding tests under Wine share, sourced by them after they set case_name: a folder of
# their own ($dir, named after $1) removed at the end with the collector and forwarder they started
# ($rsyslog_pid, $forward_pid), fail, wait_for, the Windows form of a path, and a free port of
# 127.0.0.1 ($port) with listening to ask whether something takes connections there.
dir=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
rsyslog_pid=
forward_pid=
cleanup() {
  [ -z "$forward_pid" ] || kill -9 "$forward_pid" 2>/dev/null || true
  [ -z "$rsyslog_pid" ] || kill -9 "$rsyslog_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "FAIL ($case_name): $*"
  for f in "$dir"/forward.err* "$dir"/rsyslogd.err*; do
    [ -s "$f" ] && { echo "--- $f"; cat "$f"; }
  done
  exit 1
}
# Waits until the command succeeds, at most $1 seconds; false after that.
wait_for() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.05
  done
}
win() { printf 'Z:%s' "$1"; }

port=
for _ in 1 2 3 4 5 6 7 8 9 10; do
  candidate=$((20000 + RANDOM % 40000))
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
    port=$candidate
    break
  fi
done
[ -n "$port" ] || fail "no free port"
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
