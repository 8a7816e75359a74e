#!/bin/sh
# A serial made to attack whoever reads the records: a spreadsheet formula, a tab, a line
# break and a terminal escape. The CSV keeps it text and records list keeps it on one line
# with no control character.
#   cli-records-unsafe.sh CLI CONFIG FOLDER
cli=$1
config=$2
folder=$3
rm -rf "$folder"
mkdir -p "$folder" && cd "$folder" || exit 1
esc=$(printf '\033')
serial=$(printf '=HYPERLINK("x")\tcol\nline%s[31m' "$esc")
"$cli" --board sim test --config "$config" --serial "$serial" --records unsafe.db >test.txt 2>&1
echo "test exit=$?"
"$cli" records export --csv unsafe.csv --records unsafe.db >/dev/null
printf 'csv %s\n' "$(grep -o ",\"'=HYPERLINK(\"\"x\"\")" unsafe.csv)"
"$cli" records list --records unsafe.db >list.txt
printf 'list lines %s %s\n' "$(wc -l <list.txt)" "$(tail -n 1 list.txt | cut -f 3)"
if grep -q "$esc" list.txt; then echo "escape in list"; fi
