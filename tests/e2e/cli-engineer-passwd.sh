#!/bin/sh
# engineer passwd as root over the tests' anchor: a new password with the current one keeps
# alice's key, so her approval still judges; a wrong current password changes nothing;
# --new-key ends her approval and says so. A test that gets past the approval stops at the
# board nobody serves (port 1). Prints what the test's regex checks.
#   cli-engineer-passwd.sh CLI ANCHOR CONFIG FOLDER
cli=$1
anchor=$2
config=$3
folder=$4
if [ "$(id -u)" != 0 ]; then
  echo "skipped: engineers are managed by root only"
  exit 0
fi
# The anchor is the tests' alone and no other test runs meanwhile: one a killed run left is
# removed, and this one is removed however the script ends.
rm -rf "$anchor" "$folder"
trap 'rm -rf "$anchor"' EXIT
mkdir -p "$folder" && cd "$folder" || exit 1

judge() {
  "$cli" --board tcp:127.0.0.1:1 test --config "$config" >test.txt 2>&1
  echo "test exit=$? $(tail -n 1 test.txt)"
}
# passwd OPTION LINE...: the lines are its standard input.
passwd() {
  option=$1
  shift
  # shellcheck disable=SC2086
  printf '%s\n' "$@" | "$cli" engineer passwd alice $option 2>&1
  echo "passwd exit=$?"
}

printf 'first-password\n' | "$cli" engineer add alice >/dev/null || exit 1
printf 'first-password\n' | "$cli" engineer approve alice --config "$config" 2>&1
judge
passwd "" wrong-password second-password
passwd "" first-password second-password
judge
passwd --new-key third-password
judge
