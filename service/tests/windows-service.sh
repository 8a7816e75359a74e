#!/bin/sh
# panelixd.exe under wine's Service Control Manager, in the build's own wine prefix: installed,
# started with settings of its own, asked by panelix-cli station status over its pipe,
# stopped, and removed. Refuses a prefix where a panelixd service or its files are already.
#   windows-service.sh PANELIXD CLI       (each run under wine)
daemon=$1
cli=$2
pipe='\\.\pipe\panelix-station'
data=$(winepath -u 'C:\ProgramData' 2>/dev/null)/Panelix
if [ ! -d "$(dirname "$data")" ]; then
    echo "no C:\\ProgramData in this wine prefix"
    exit 1
fi
if [ -e "$data/station.ini" ] || [ -e "$data/state" ]; then
    echo "this wine prefix has a station's files already ($data): not touched"
    exit 1
fi
# The folder is also the engineers' anchor: one this test made goes again.
made=no
[ -e "$data" ] || made=yes
cleanup() {
    wine net stop panelixd >/dev/null 2>&1
    "$daemon" --remove >/dev/null 2>&1
    rm -rf "$data/state" "$data/station.ini"
    if [ "$made" = yes ]; then rmdir "$data" 2>/dev/null; fi
}
trap cleanup EXIT

# until_query STATUS: waits (10 s at most) until `sc query panelixd` exits 0 (registered) or
# not (gone). After wineboot -i, wine's service manager shows a new service only a moment
# after it was made.
until_query() {
    tries=0
    while [ "$tries" -lt 50 ]; do
        wine sc query panelixd >query.txt 2>&1
        queried=$?
        if [ "$1" = registered ] && [ "$queried" -eq 0 ]; then return 0; fi
        if [ "$1" = gone ] && [ "$queried" -ne 0 ]; then return 0; fi
        tries=$((tries + 1))
        sleep 0.2
    done
    return 1
}

"$daemon" --install >install.txt 2>&1
echo "install exit=$?"
until_query registered
printf '[Station]\r\nName=Wine SCM\r\nBoard=tcp:127.0.0.1:9\r\n' >"$data/station.ini"
wine net start panelixd >/dev/null 2>&1
echo "start exit=$?"
"$cli" station status --socket "$pipe" >status.txt 2>&1
echo "status exit=$? $(grep -E '^station:' status.txt | tr -d '\r')"
wine net stop panelixd >/dev/null 2>&1
echo "stop exit=$?"
tr -d '\r' <"$data/state/panelixd.log" | sed -n 's/^panelixd: //p'
"$daemon" --remove >remove.txt 2>&1
echo "remove exit=$?"
until_query gone
echo "gone exit=$?"
