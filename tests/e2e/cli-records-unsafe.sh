#!/bin/sh
# A serial made to attack whoever reads the records: a spreadsheet formula, a tab, a line
# break and a terminal escape. A station's service takes no serial with a control character,
# so the trainee's test refuses it before anything is sent; a board over tcp (panelix-sim)
# tests in the command's own process, which records it. The CSV keeps it text and records list
# keeps it on one line with no control character.
#   cli-records-unsafe.sh CLI CONFIG FOLDER PANELIX_SIM
cli=$1
config=$2
folder=$3
sim=$4
rm -rf "$folder"
mkdir -p "$folder" && cd "$folder" || exit 1
esc=$(printf '\033')
serial=$(printf '=HYPERLINK("x")\tcol\nline%s[31m' "$esc")
"$cli" --board sim test --config "$config" --serial "$serial" --records unsafe.db >refused.txt 2>&1
echo "training exit=$? $(grep -c '^error: --serial: .*control character' refused.txt)"
"$sim" --listen 127.0.0.1:0 >server.txt 2>&1 &
server=$!
trap 'kill -KILL "$server" 2>/dev/null' EXIT
tries=0
while ! grep -q "^listening on" server.txt 2>/dev/null && [ "$tries" -lt 200 ]; do
    tries=$((tries + 1))
    sleep 0.1
done
port=$(tr -d '\r' <server.txt | sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p')
"$cli" --board "tcp:127.0.0.1:$port" test --config "$config" --serial "$serial" \
    --records unsafe.db >test.txt 2>&1
echo "test exit=$?"
"$cli" records export --csv unsafe.csv --records unsafe.db >/dev/null
printf 'csv %s\n' "$(grep -o ",\"'=HYPERLINK(\"\"x\"\")" unsafe.csv)"
"$cli" records list --records unsafe.db >list.txt
printf 'list lines %s %s\n' "$(wc -l <list.txt)" "$(tail -n 1 list.txt | cut -f 3)"
if grep -q "$esc" list.txt; then echo "escape in list"; fi
