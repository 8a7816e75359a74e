#!/bin/sh
# panelix-cli station against a training panelixd: a refusal with its reason, an accepted
# configuration, tests PASS and NG with their records' counts, and the service killed in the
# middle of a test, which the client never reports as a verdict.
#   cli-station.sh CLI PANELIXD CONFIG FOLDER
cli=$1
daemon=$2
config=$3
folder=$4
rm -rf "$folder"
mkdir -p "$folder/state" && cd "$folder" || exit 1
socket=$folder/station.sock

# start [--sim-...]: the training service, until its socket is there (5 s at most).
start() {
    "$daemon" --training --state "$folder/state" --socket "$socket" "$@" >>daemon.log 2>&1 &
    pid=$!
    tries=0
    until [ -S "$socket" ] || [ "$tries" -ge 100 ]; do
        tries=$((tries + 1))
        sleep 0.05
    done
}

start
"$cli" station test --socket "$socket" >/dev/null 2>refused.txt
echo "refused exit=$? $(tail -n 1 refused.txt)"
"$cli" station accept --config "$config" --socket "$socket"
echo "accept exit=$?"
"$cli" station test --serial SN-1 --runs 2 --socket "$socket" >pass.txt
echo "pass exit=$? $(grep -c '^verdict: PASS$' pass.txt) $(tail -n 1 pass.txt)"
kill -TERM "$pid"
wait "$pid"
echo "stopped exit=$?"

start --sim-node 3,3=100
"$cli" station test --serial SN-2 --socket "$socket" >ng.txt
echo "ng exit=$? $(grep '^verdict' ng.txt)"
"$cli" station status --socket "$socket" | grep -E '^(last test|counters):'
"$cli" station summary --socket "$socket" | grep -E '^(PASS|NG|chains)'

: >killed.txt
"$cli" station test --serial SN-3 --socket "$socket" >killed.txt 2>&1 &
client=$!
tries=0
until grep -q '^控制器已校准' killed.txt || [ "$tries" -ge 100 ]; do
    tries=$((tries + 1))
    sleep 0.05
done
kill -KILL "$pid"
wait "$client"
echo "killed exit=$? verdicts=$(grep -c '^verdict' killed.txt) $(grep -c 'stopped during the test' killed.txt)"
"$cli" station status --socket "$socket" >/dev/null 2>gone.txt
echo "gone exit=$? $(grep -c "no station service at $socket" gone.txt)"
