#!/usr/bin/env bash
# A production line of three stations on one machine, numbered by one
# PostgreSQL database: two vyxctl loops of "write --master --app-id next" and
# the window (bench_line_station), each against a module simulator of its
# own, until MODULES modules are written. A refused write is tried again
# after a second. With DB_STOP and DB_START (shell commands), the database is
# stopped OUTAGE_AT seconds into the run for OUTAGE_FOR seconds.
#
# At the end: the rows by state, whether every serial number is distinct and
# the numbers run without a gap, the register writes each simulator saw while
# its station's writes were refused (none: a refused write sends nothing),
# and whether the simulators saw as many writes as there are rows.
#
# Usage: bench/production_line.sh DATABASE_URL [MODULES]
#   e.g. DB_STOP="pg_ctlcluster 15 main stop -m immediate" DB_START="pg_ctlcluster 15 main start" \
#        OUTAGE_AT=60 OUTAGE_FOR=20 bench/production_line.sh postgresql://line:line@localhost/production
# The database's tables must exist (vyxctl db init). Needs python3.
set -euo pipefail
cd "$(dirname "$0")/.."
url="${1:?usage: $0 DATABASE_URL [MODULES]}"
modules="${2:-300}"
build="${BUILD:-build/default}"
ctl="$build/tools/vyxctl/vyxctl"
sim="$build/tools/module-sim/vyx-module-sim"
station="$build/bench/bench_line_station"
work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; echo "logs: $work"' EXIT

now_ms() { date +%s%3N; }

for s in 1 2 3; do
    "$sim" --tcp 127.0.0.1:0 --port-file "$work/port$s" </dev/null >"$work/sim$s.log" 2>&1 &
    echo "$(now_ms)" >"$work/sim$s.start"
done
for s in 1 2 3; do
    until [[ -s "$work/port$s" ]]; do sleep 0.1; done
done
before="$("$ctl" --database "$url" records --json | wc -l)"

# each station's share of the modules; a station gives up after three times
# its share of attempts
share=$((modules / 3))
vyxctl_station() {
    local s=$1 written=0 attempts=0
    printf '[ReaderData]\nMaster=1\n' >"$work/station$s.ini"
    while ((written < share && attempts < 3 * share)); do
        attempts=$((attempts + 1))
        local rc=0
        "$ctl" --settings "$work/station$s.ini" --database "$url" --lan "127.0.0.1:$(cat "$work/port$s")" --json \
            write --master --app-id next --add-card 1 --del-card 2 >"$work/out$s.$attempts" 2>&1 || rc=$?
        echo "$attempts $rc $(now_ms)" >>"$work/station$s.log"
        if ((rc == 0)); then written=$((written + 1)); else sleep 1; fi
    done
}
started="$(now_ms)"
vyxctl_station 1 &
stations=($!)
vyxctl_station 2 &
stations+=($!)
QT_QPA_PLATFORM=offscreen "$station" "$(cat "$work/port3")" "$url" $((modules - 2 * share)) >"$work/station3.log" 2>&1 &
stations+=($!)

if [[ -n "${DB_STOP:-}" ]]; then
    sleep "${OUTAGE_AT:-60}"
    echo "database stopped at $((($(now_ms) - started) / 1000)) s"
    bash -c "$DB_STOP"
    sleep "${OUTAGE_FOR:-20}"
    bash -c "$DB_START"
    echo "database started again at $((($(now_ms) - started) / 1000)) s"
fi
wait "${stations[@]}"
echo "the line took $((($(now_ms) - started) / 1000)) s"

"$ctl" --database "$url" records --json | tail -n +$((before + 1)) >"$work/records.json"
echo "records: $work/records.json"
python3 - "$work" <<'EOF'
import json, re, sys, pathlib
work = pathlib.Path(sys.argv[1])
rows = [json.loads(line) for line in (work / "records.json").read_text().splitlines()]
states = {}
for r in rows:
    states[r["result"]] = states.get(r["result"], 0) + 1
def number(serial):  # the module's counter: the first two digits count lowest
    return int("".join(serial[i:i + 2] for i in (6, 4, 2, 0)), 16)
serials = [number(r["serialWritten"]) for r in rows]
ok = sum(1 for r in rows if r["result"] == "ok")
print(f"rows: {len(rows)}  by result: {states}")
by_front_end = {fe: sum(1 for r in rows if r["frontEnd"] == fe and r["result"] == "ok") for fe in ("vyxctl", "window")}
print(f"modules written (ok): {ok}, by front end: {by_front_end}")
first_row, last_row = min(rows, key=lambda r: number(r["serialWritten"])), max(rows, key=lambda r: number(r["serialWritten"]))
print(f"serial numbers: {len(set(serials))} distinct of {len(serials)}, {first_row['serialWritten']} to "
      f"{last_row['serialWritten']}, numbers missing between: {max(serials) - min(serials) + 1 - len(set(serials))}")
print("ok rows whose number read back differs:", sum(1 for r in rows if r["result"] == "ok" and r.get("serialRead") != r["serialWritten"]))
unknown = sorted(r["serialWritten"] for r in rows if r["result"] in ("unknown", "sent"))
print("numbers of rows not ok:", unknown, [r["serialWritten"] + " " + r["result"] for r in rows if r["result"] == "failed"])
# the first register of every write batch, as each simulator saw it: none
# may fall in an attempt the database refused (from the end of the attempt
# before it to its own end)
first = re.compile(r"^\s*(\d+) rx .*reg write addr \d+ 0x00=")
seen = 0
for s in (1, 2, 3):
    start = int((work / f"sim{s}.start").read_text())
    frames = [start + int(m.group(1)) for line in (work / f"sim{s}.log").read_text().splitlines()
              if (m := first.match(line))]
    seen += len(frames)
    ended, refused, sent = 0, 0, 0
    for line in (work / f"station{s}.log").read_text().splitlines():
        fields = line.split()
        if not fields[0].isdigit():
            continue
        at = int(fields[2])
        if s < 3:  # vyxctl: exit 7 with no result printed
            nothing = fields[1] == "7" and "serialNumber" not in (work / f"out{s}.{fields[0]}").read_text()
        else:
            nothing = fields[1] == "refused"
        if nothing:
            refused += 1
            sent += sum(1 for f in frames if ended < f <= at)
        ended = at
    print(f"station {s}: {refused} writes refused, register writes its simulator saw during them: {sent}")
print(f"writes the simulators saw: {seen} (rows: {len(rows)})")
EOF
