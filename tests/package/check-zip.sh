#!/usr/bin/env bash
# Checks the Windows archive: exactly the program, the example data file, the guide,
# the license and the news, in one folder; the program a 64-bit Windows console
# executable; the texts and the data file with CR LF on every line, the license and
# the news the tree's LICENSE and NEWS.md.
#
#   tests/package/check-zip.sh dist/talvo-cmd-<version>-win64.zip
set -uo pipefail
zip=$(realpath "$1")
top=$(cd "$(dirname "$0")/../.." && pwd)

# shellcheck source=../support/checks.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/checks.sh"
# shellcheck source=../support/expected.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/expected.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

folder=talvo-cmd-$(talvo_version)-win64
check "file name" test "$(basename "$zip")" = "$folder.zip"
names=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
expected=$(sort <<<"$folder/LICENSE.txt
$folder/NEWS.txt
$folder/guide.txt
$folder/talvo_cmd.dat
$folder/talvo_cmd.exe")
differs "zip contents" "$expected" "$names"

check "unzip" unzip -q "$zip" -d "$scratch"
dir=$scratch/$folder
check "talvo_cmd.exe is a Windows console program for x86-64" \
    grep -q 'PE32+ executable (console) x86-64' <<<"$(file "$dir/talvo_cmd.exe")"
# Only system DLLs beside it: the C++ runtime is linked in; the network ports need
# Winsock (ws2_32.dll), and nothing else may come in unnoticed.
objdump=$(command -v x86_64-w64-mingw32-objdump || command -v objdump)
dlls=$("$objdump" -p "$dir/talvo_cmd.exe" 2>/dev/null | sed -n 's/^\s*DLL Name: //p' | tr '[:upper:]' '[:lower:]')
check "talvo_cmd.exe imports kernel32.dll" grep -qx kernel32.dll <<<"$dlls"
check "talvo_cmd.exe needs only kernel32, msvcrt and ws2_32 (got: ${dlls//$'\n'/ })" \
    test -z "$(grep -vE '^(kernel32|msvcrt|ws2_32)\.dll$' <<<"$dlls")"

for text in guide.txt talvo_cmd.dat LICENSE.txt NEWS.txt; do
    lines=$(tr -d '\r' <"$dir/$text" | wc -l)
    crlf=$(grep -c $'\r$' "$dir/$text")
    check "$text: CR LF on every line ($crlf of $lines)" test "$lines" -gt 0 -a "$lines" -eq "$crlf"
    check "$text: no doubled CR" test -z "$(grep -l $'\r\r' "$dir/$text")"
    check "$text: ends with CR LF" test "$(tail -c 2 "$dir/$text" | od -An -tx1 | tr -d ' ')" = "0d0a"
done
check "guide.txt names the program and the banner address" \
    grep -q 'talvo-cmd@example.org' "$dir/guide.txt"
# The license and the news are the tree's, with CR LF line ends.
crlf() { sed 's/\r*$/\r/' "$1"; }
check "LICENSE.txt is LICENSE" cmp -s "$dir/LICENSE.txt" <(crlf "$top/LICENSE")
check "NEWS.txt is NEWS.md" cmp -s "$dir/NEWS.txt" <(crlf "$top/NEWS.md")

report zip
