#!/bin/sh
# panelix-cli test on the simulated board writes a record of every test into the working
# folder's training store, never the production one; records summary, list and export read
# them back. Prints what the test's regex checks.
#   cli-records.sh CLI CONFIG FOLDER
cli=$1
config=$2
folder=$3
rm -rf "$folder"
mkdir -p "$folder" && cd "$folder" || exit 1
"$cli" --board sim test --config "$config" --runs 60 >pass.txt 2>&1
echo "pass exit=$? $(tail -n 1 pass.txt)"
"$cli" --board sim test --config "$config" --runs 39 --sim-node 3,3=100 >ng.txt 2>&1
echo "ng exit=$? $(tail -n 1 ng.txt)"
"$cli" --board sim test --config "$config" --sim-unplug-at-page 3,-1 >unmeasured.txt 2>&1
echo "unmeasured exit=$?"
echo "production $(ls Records/records.db 2>/dev/null || echo none)"
store=Records/training.db
"$cli" records summary --records $store
echo "listed NG $("$cli" records list --verdict ng --records $store | tail -n +2 | grep -c 'X3 Y3 = 100 ')"
"$cli" records export --csv ng.csv --verdict NG --records $store >/dev/null
# The node the simulator set, in every NG record: column 22 + 3 x 52 + 3 = 181 (the pin
# fault channels, the board's source and the chain come last).
echo "csv $(awk -F, 'NR == 1 { print NF, $181 } NR > 1 { print $181 }' ng.csv | tr '\n' ' ')"
"$cli" records export --json all.json --records $store >/dev/null && echo "json $(grep -c '"record_id"' all.json)"
"$cli" records report --out report --limits "$config" --records $store >/dev/null
# The map marks the one node the simulator set, out of limits in each of the 39 NG tests.
echo "report $(grep -o 'data-x="[0-9]*" data-y="[0-9]*" data-count="[0-9]*"' report/report.html)"
# 99 measured tests of 1536 visible-area nodes; that node is the least and the one of least margin.
echo "areas$(grep -o 'data-area="visible area"><td>可视区</td><td>[0-9]*</td><td>[0-9]*</td>' report/report.html |
  sed 's/^[^>]*>//; s/<[^>]*>/ /g' | tr -s ' ')$(grep -o 'X[0-9]* Y[0-9]* [0-9]* (-[0-9]*)' report/report.html)"
# The page reads in Chinese; --english gives the same figures in English.
"$cli" records report --out report-en --english --records $store >/dev/null
echo "languages $(grep -o '<h1>[^<]*</h1>' report/report.html) $(grep -o '<h1>[^<]*</h1>' report-en/report.html)" \
  "$(grep -o 'data-x="[0-9]*" data-y="[0-9]*" data-count="[0-9]*"' report-en/report.html)"
"$cli" records list --records missing.db
echo "missing exit=$?"
# A clean verify keeps its checkpoint; the next reads only what came after it.
"$cli" records verify --records $store >verify.txt
echo "verify exit=$? $(cat verify.txt)"
"$cli" records verify --records $store >verify.txt
echo "again exit=$? $(grep -o '[0-9]* more records vouched' verify.txt)"
# The training station's key signed them, and is enrolled in its store.
echo "keys $("$cli" records keys --records $store | cut -f 1,6)"
# A verdict in another case is a damaged record: named, never counted as a verdict.
sqlite3 $store "UPDATE records SET verdict = 'ng' WHERE rowid = (SELECT MIN(rowid) FROM records WHERE kind = 'test' AND verdict = 'NG')"
"$cli" records list --records $store >/dev/null 2>list.txt
echo "damaged list exit=$? $(grep -c '^unreadable record' list.txt)"
"$cli" records summary --records $store | grep -E '^(NG|damaged)'
