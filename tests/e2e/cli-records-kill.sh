#!/bin/sh
# panelix-cli test killed with SIGKILL in the middle of its runs: the store still opens, and
# it holds a record of every test the command reported (and perhaps of the one under way:
# a record is stored before its verdict is printed).
#   cli-records-kill.sh CLI CONFIG FOLDER
cli=$1
config=$2
folder=$3
rm -rf "$folder"
mkdir -p "$folder" && cd "$folder" || exit 1
# The file exists before the background command opens it, so the first grep finds it.
: >runs.txt
"$cli" --board sim test --config "$config" --runs 200 >runs.txt 2>&1 &
pid=$!
tries=0
while [ "$(grep -c '^verdict:' runs.txt)" -lt 4 ] && [ "$tries" -lt 300 ]; do
    tries=$((tries + 1))
    sleep 0.1
done
kill -KILL "$pid"
wait "$pid" 2>/dev/null
reported=$(grep -c '^verdict:' runs.txt)
recorded=$("$cli" records list --records Records/training.db | tail -n +2 | wc -l)
if [ "$reported" -ge 4 ] && [ "$recorded" -ge "$reported" ] && [ "$recorded" -le $((reported + 1)) ]; then
    echo "kept"
else
    echo "reported $reported, recorded $recorded"
fi
