#!/bin/bash
# The kept mail's figures, measured side by side in one run (as root, with
# Dovecot, isync, Xvfb and gcc; installs isync when mbsync is missing):
#   1. the first complete sync of a 10,000-message folder and a refresh with
#      nothing new, against mbsync (bench/kept_mail_bench.cc), and the store
#      at 100,000 messages;
#   2. the time to the first frame of a start with 10,000 kept messages
#      against the bare GTK window of ../shared/bench (medians of ROUNDS,
#      alternating);
#   3. resident memory five seconds into a start with 100,000 kept messages
#      against one with 50.
# Usage: bench/kept_mail.sh [BUILD_DIR] [ROUNDS]   (defaults: build, 5)
# SKIP_SYNC=1 leaves out part 1.
set -euo pipefail
BUILD=${1:-build}
ROUNDS=${2:-5}
HERE=$(cd "$(dirname "$0")/.." && pwd)
SHARED=${SHARED_BENCH:-$HERE/../shared/bench}
[ -d "$SHARED" ] || SHARED=/work/shared/bench
command -v mbsync >/dev/null || apt-get install -y isync >/dev/null
ninja -C "$BUILD" mail_kept_mail_bench zelk-mail zelk-mail-cli mail-test-servers >/dev/null

if [ -z "${SKIP_SYNC:-}" ]; then
    echo "== sync and refresh against mbsync; the store at scale"
    "$BUILD/bin/mail_kept_mail_bench" 10000
fi

WORK=$(mktemp -d /tmp/kept-mail-bench.XXXX)
trap 'rm -rf "$WORK"' EXIT
gcc -O2 "$SHARED/mapmon.c" -lX11 -o "$WORK/mapmon"
gcc -O2 "$SHARED/floor.c" $(pkg-config --cflags --libs gtk4) -o "$WORK/floor"

# The account, added while the window tests' mail servers run (adding
# verifies it); they stop afterwards, so each start below is offline and
# shows the kept mail.
coproc SERVERS { "$BUILD/bin/mail-test-servers" 0; }
read -r INFO <&"${SERVERS[0]}"
port() { python3 -c "import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])" "$INFO" "$1"; }
CA=$(port ca_file)
cat > "$WORK/account.json" <<JSON
{"display_name": "Alice Example", "email": "alice@example.test", "imap_host": "localhost",
 "imap_port": $(port imap_port), "imap_tls": true, "smtp_host": "localhost", "smtp_port": $(port smtp_port),
 "smtp_tls": true, "username": "alice", "auth": "Password", "password": "secret1"}
JSON
# A data root with N kept Inbox messages of that account.
home() {
    local dir=$WORK/home-$1
    mkdir -p "$dir/config"
    "$BUILD/bin/mail_kept_mail_bench" --home "$dir" "$1" alice@example.test
    SSL_CERT_FILE=$CA XDG_CONFIG_HOME=$dir/config XDG_DATA_HOME=$dir/data \
        "$BUILD/bin/zelk-mail-cli" account add --account "$WORK/account.json" >&2
    echo "$dir"
}
H10K=$(home 10000 | tail -1)
H100K=$(home 100000 | tail -1)
H50=$(home 50 | tail -1)
SERVERS_PID_SAVED=$SERVERS_PID
eval "exec ${SERVERS[1]}>&-"  # closing its input stops the servers
wait "$SERVERS_PID_SAVED" 2>/dev/null || true
MAIL=$(cd "$BUILD/bin" && pwd)/zelk-mail

echo "== first frame: a start with 10,000 kept messages against the bare GTK window ($ROUNDS rounds each)"
export STARTUP_DIR=$WORK/startup MAPMON=$WORK/mapmon
for i in $(seq "$ROUNDS"); do
    bash "$SHARED/run.sh" floor "$i" - "$WORK/floor" | sed 's/^/floor /'
    bash "$SHARED/run.sh" mail "$i" - env XDG_CONFIG_HOME="$H10K/config" XDG_DATA_HOME="$H10K/data" "$MAIL" |
        sed 's/^/mail /'
done | tee "$WORK/startup.txt"
python3 - "$WORK/startup.txt" <<'PY'
import re, statistics, sys
t = {"floor": [], "mail": []}
for line in open(sys.argv[1]):
    m = re.match(r"(\w+) RESULT tmap=([\d.]+)", line)
    if m:
        t[m.group(1)].append(float(m.group(2)))
if t["floor"] and t["mail"]:
    f, m = statistics.median(t["floor"]), statistics.median(t["mail"])
    print("first frame: mail %.3f s, bare GTK window %.3f s, ratio %.2f" % (m, f, m / f))
PY

echo "== resident memory five seconds into a start: 100,000 kept against 50"
rss() {
    local dir=$1
    XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" xvfb-run -a -s "-screen 0 1280x800x24" \
        dbus-run-session -- bash -c "\"$MAIL\" & pid=\$!; sleep 5; grep VmRSS /proc/\$pid/status | awk '{print \$2}'; kill \$pid; wait \$pid" 2>/dev/null |
        tail -1
}
R50=$(rss "$H50")
R100K=$(rss "$H100K")
echo "resident memory: ${R100K} kB with 100,000 kept, ${R50} kB with 50, ratio $(python3 -c "print('%.2f' % ($R100K / $R50))")"
