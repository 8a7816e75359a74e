#!/bin/sh
# panelix-cli station against a training panelixd: a refusal with its reason, an accepted
# configuration, tests PASS and NG with their records' counts, an engineer's samples, a
# controller's programming and its information, the report, and the service killed in the
# middle of a test, which the client never reports as a verdict.
#   cli-station.sh CLI PANELIXD CONFIG XCFG FOLDER
cli=$1
daemon=$2
config=$3
xcfg=$4
folder=$5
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

# Samples in the service's folder, named by the last line each acquisition prints.
for n in 1 2 3; do
    "$cli" station acquire --socket "$socket" >acquire.txt || echo "acquire $n exit=$?"
    tail -n 1 acquire.txt >>acquired.txt
done
"$cli" station samples --socket "$socket" >samples.txt
echo "samples exit=$? $(cut -f 1 samples.txt | sort | diff - acquired.txt >/dev/null && echo same)"
"$cli" station average $(cat acquired.txt) --socket "$socket" >average.txt
echo "average exit=$?"
"$cli" station use-sample "$(cat average.txt)" --method pct --minus 20 --plus 20 \
    --socket "$socket" >/dev/null
echo "use-sample exit=$?"
"$cli" station use-sample ../x --method pct --minus 20 --plus 20 --socket "$socket" 2>path.txt
echo "path exit=$? $(grep -c 'not a plain file name' path.txt)"
"$cli" station program "$xcfg" --socket "$socket" >program.txt
echo "program exit=$? $(tail -n 1 program.txt)"
# The controller's information through the service is what the board command reads itself.
"$cli" --board sim board info 2>/dev/null | grep -v '^ready$' >board-info.txt
"$cli" station ic-info --socket "$socket" >ic-info.txt
echo "ic-info exit=$? $(diff board-info.txt ic-info.txt >/dev/null && echo same) $(head -n 1 ic-info.txt)"
head -c 170000 /dev/zero | tr '\0' x >big.xcfg
"$cli" station program big.xcfg --socket "$socket" 2>big.txt
echo "big exit=$? $(grep -c 'cannot read big.xcfg' big.txt)"
"$cli" station report --socket "$socket" >report.html
echo "report exit=$? $(grep -c 'id="chains"' report.html)"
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
