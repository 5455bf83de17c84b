#!/usr/bin/env bash
# Checks the Debian package: its control fields and file list, then unpacks it into
# a scratch root (dpkg -x) and checks what a user gets from it: the installed tool
# runs (banner and usage, status 0), the manual pages render without a warning and
# pass both linters, the example files have CR LF lines, the copyright file carries
# LICENSE, the changelog is NEWS.md as Debian reads it, the completion works, and
# the installed tool talks to the installed simulated phone. (lintian runs in
# check-lintian.sh.)
#
#   tests/package/check-deb.sh dist/talvo-cmd_<version>_amd64.deb
#
# No real serial device is opened: the exchanges use the simulated phone's
# pseudo-terminal through -d.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
deb=$(realpath "$1")

# shellcheck source=../support/checks.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/checks.sh"
# shellcheck source=../support/expected.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/expected.sh"
version=$(talvo_version)

scratch=$(mktemp -d)
sim_pid=""
cleanup()
{
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null
        wait "$sim_pid" 2>/dev/null
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

banner=$(talvo_banner)

# --- control fields
field() { dpkg-deb -f "$deb" "$1"; }
check "file name" test "$(basename "$deb")" = "talvo-cmd_${version}_amd64.deb"
check "Package" test "$(field Package)" = "talvo-cmd"
check "Version" test "$(field Version)" = "$version"
check "Architecture" test "$(field Architecture)" = "amd64"
check "Maintainer" test "$(field Maintainer)" = "talvo_cmd maintainers <talvo-cmd@example.org>"
check "Section" test -n "$(field Section)"
check "Description" test "$(field Description | head -n 1)" = \
    "sends one command frame to a phone on a serial port, checks the answer"
check "long description" test "$(field Description | wc -l)" -gt 3

# --- file list: exactly these files, and nothing outside /usr
expected_files="./usr/bin/talvo_cmd
./usr/bin/talvo_phone_sim
./usr/share/bash-completion/completions/talvo_cmd
./usr/share/doc/talvo-cmd/changelog.gz
./usr/share/doc/talvo-cmd/copyright
./usr/share/doc/talvo-cmd/guide.md
./usr/share/doc/talvo-cmd/phone_rules.txt
./usr/share/doc/talvo-cmd/talvo_cmd.dat
./usr/share/lintian/overrides/talvo-cmd
./usr/share/man/man1/talvo_cmd.1.gz
./usr/share/man/man1/talvo_phone_sim.1.gz"
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 ~ /^-/ {print $6}' <<<"$listing" | sort)
if [ "$files" = "$expected_files" ]; then
    ok
else
    bad "file list differs:"
    diff <(echo "$expected_files") <(echo "$files")
fi
check "no links or devices in the package" test -z "$(awk '$1 !~ /^[-d]/' <<<"$listing")"
check "everything under ./usr" test -z "$(awk '$6 !~ /^\.\/(usr\/.*)?$/' <<<"$listing")"
check "programs are executable" grep -q '^-rwxr-xr-x root/root .* \./usr/bin/talvo_cmd$' <<<"$listing"
# Modes and owners as Debian wants them: root's, programs 0755, every other file
# 0644, folders 0755. Each check names the entries that break it.
wrong=$(awk '$6 ~ /^\.\/usr\/bin\/./ && $1 $2 != "-rwxr-xr-xroot/root"' <<<"$listing")
check "every program is -rwxr-xr-x root/root: $wrong" test -z "$wrong"
wrong=$(awk '$1 ~ /^-/ && $6 !~ /^\.\/usr\/bin\// && $1 $2 != "-rw-r--r--root/root"' <<<"$listing")
check "every other file is -rw-r--r-- root/root: $wrong" test -z "$wrong"
wrong=$(awk '$1 ~ /^d/ && $1 $2 != "drwxr-xr-xroot/root"' <<<"$listing")
check "every folder is drwxr-xr-x root/root: $wrong" test -z "$wrong"

# --- unpacked into a scratch root
root=$scratch/root
check "dpkg -x" dpkg -x "$deb" "$root"
tool=$root/usr/bin/talvo_cmd
sim=$root/usr/bin/talvo_phone_sim
doc=$root/usr/share/doc/talvo-cmd

check "talvo_cmd is stripped" grep -q ', stripped' <<<"$(file "$tool")"
# Depends is what dpkg-shlibdeps finds in the programs: libc6 as soon as one of them
# loads shared libraries, nothing while all of them are linked statically.
dynamic=""
for program in "$root"/usr/bin/*; do
    file "$program" | grep -q 'dynamically linked' && dynamic="$dynamic $(basename "$program")"
done
if [ -n "$dynamic" ]; then
    check "Depends from the shared libraries (libc6)" grep -q '^libc6 (>= ' <<<"$(field Depends)"
else
    check "no Depends: every program is linked statically (Depends: $(field Depends))" \
        test -z "$(field Depends)"
fi
check "talvo_cmd finds its libraries" test -z "$(ldd "$tool" 2>&1 | grep 'not found')"
check "talvo_phone_sim finds its libraries" test -z "$(ldd "$sim" 2>&1 | grep 'not found')"

# Run without arguments: banner, empty line, usage; status 0.
out=$(cd "$scratch" && "$tool")
status=$?
check "no arguments: status 0 (got $status)" test "$status" -eq 0
check "no arguments: banner first" test "$(sed -n 1p <<<"$out")" = "$banner"
check "no arguments: empty line after the banner" test -z "$(sed -n 2p <<<"$out")"
check "no arguments: usage" test "$(sed -n 3p <<<"$out")" = "Usage:"
check "no arguments: synopsis" grep -qF \
    "talvo_cmd [-p <portnum>] [-b <speed>] [-q] [-i] [-f <file>] <command name>" <<<"$out"
# The options as the usage text names them ("-p <portnum>", "--check"): the manual
# page and the completion below must know each of them. (The usage text itself is the
# option table's, checked in the unit tests.)
mapfile -t usage_options < <(sed -n 's/^   \(-[^:]*[^ ]\) : .*/\1/p' <<<"$out")
check "usage names options" test "${#usage_options[@]}" -gt 0
# Each run names a device that no frame can be written to (not a terminal): an option
# the installed tool did not know would be taken as a command name, and must then
# find no port.
help=$(cd "$scratch" && "$tool" -d /dev/null --help)
status=$?
check "--help: status 0, same text" test "$status" -eq 0 -a "$help" = "$out"
help=$(cd "$scratch" && "$tool" -d /dev/null -h)
status=$?
check "-h: status 0, same text" test "$status" -eq 0 -a "$help" = "$out"
out=$(cd "$scratch" && "$tool" -d /dev/null -q)
status=$?
check "no command name: status 1 (got $status)" test "$status" -eq 1
check "no command name: message" test "$(sed -n 1p <<<"$out")" = "Error: no command name given!"

# The example files: CR LF on every line (a data file with LF-only lines holds no
# commands), and nothing after the last line end.
for example in talvo_cmd.dat phone_rules.txt; do
    [ -f "$doc/$example" ] || continue
    bare_lf=$(tr -d '\r' <"$doc/$example" | wc -l)
    crlf=$(grep -c $'\r$' "$doc/$example")
    if [ "$example" = talvo_cmd.dat ]; then
        check "$example: every line ends with CR LF" test "$bare_lf" -eq "$crlf" -a "$crlf" -gt 0
        check "$example: ends with a line end" test "$(tail -c 2 "$doc/$example" | od -An -tx1 | tr -d ' ')" = "0d0a"
    fi
done

# --- manual pages: both linters clean, man renders them without a warning, and
# every option and message is documented.
for page in talvo_cmd talvo_phone_sim; do
    gz=$root/usr/share/man/man1/$page.1.gz
    src=$scratch/$page.1
    zcat "$gz" >"$src" || { bad "$page.1.gz does not unpack"; continue; }
    check "$page.1 is the source page" cmp -s "$src" "$top/man/$page.1"
    warnings=$(groff -man -ww -z "$src" 2>&1)
    check "groff -man -ww -z $page.1: $warnings" test -z "$warnings"
    warnings=$(mandoc -T lint -W style "$src" 2>&1)
    check "mandoc -T lint $page.1: $warnings" test -z "$warnings"
    warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$gz" 2>&1 >"$scratch/$page.txt")
    check "man -l $page.1.gz: $warnings" test -z "$warnings"
done
# Plain text, one paragraph a line, no hyphenation, blanks squeezed.
render() { groff -man -Tascii -P-cbu -rLL=3000n -rHY=0 "$1" 2>/dev/null | tr -s ' '; }
# man finds the pages by name in the unpacked tree, as it does under /usr.
for page in talvo_cmd talvo_phone_sim; do
    check "man -M finds $page" test "$(man -M "$root/usr/share/man" -w "$page" 2>/dev/null)" = \
        "$root/usr/share/man/man1/$page.1.gz"
    check "man -M renders $page" grep -q "^NAME" <<<"$(MANWIDTH=80 man -M "$root/usr/share/man" "$page" 2>/dev/null)"
done
rendered=$(render "$scratch/talvo_cmd.1")
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "DATA FILE" DIAGNOSTICS "EXIT STATUS" \
    FILES EXAMPLES TROUBLESHOOTING "SEE ALSO"; do
    check "talvo_cmd(1) has $section" grep -qx "$section" <<<"$rendered"
done
for option in "${usage_options[@]}"; do
    # "-p <portnum>" is rendered "-p portnum".
    as_rendered=${option//[<>]/}
    check "talvo_cmd(1) describes '$as_rendered' of the usage" grep -qF -- "$as_rendered" <<<"$rendered"
done
for text in "-h, --help" "talvo_cmd: " "CHECKING A DATA FILE" \
    "/dev/ttyS0" "/dev/ttyS7" "/dev/ttyUSB0" "dialout" "10000 bytes" "CR LF" "xx" "L+2" \
    "command finished successfully!" "Error: time out!" \
    "Error: command rejected from phone!" "Error: answer from phone was broken!" \
    "Error: checksum in answer was wrong!" "Error: command 'name' not found!" \
    "Error: datafile 'file' not found." "Error: 'comn' not available!" \
    "Error: 'device' not available!" "Illegal paramter format:" \
    "Illegal parameter format:" "Error: no command name given!" "255" "$banner" \
    "rfc2217://host:port" "socket://host:port"; do
    check "talvo_cmd(1) mentions '$text'" grep -qF -- "$text" <<<"$rendered"
done
rendered=$(render "$scratch/talvo_phone_sim.1")
for text in "-l link" "-D device" "-r rules" "-b speed" "-n count" "-t file" "-v" "-h" "phone: /dev/pts/" \
    "RULES FILE" "reject" "nodata" "badsum" "broken" "silent" "answer byte" "flood ms" \
    "garbage count" "vanish count" "delay ms" "gap ms" "lead00" "trail byte"; do
    check "talvo_phone_sim(1) mentions '$text'" grep -qF -- "$text" <<<"$rendered"
done

# --- the copyright file: Debian's machine-readable format, with the copyright line
# and the license text of LICENSE
copyright=$doc/copyright
check "copyright: machine-readable format" test "$(head -n 1 "$copyright")" = \
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
check "copyright: Upstream-Name" grep -qx "Upstream-Name: talvo_cmd" "$copyright"
check "copyright: Upstream-Contact" grep -qxF "Upstream-Contact: $(field Maintainer)" "$copyright"
check "copyright: one paragraph for every file" grep -qx 'Files: \*' "$copyright"
holder=$(sed -n 's/^Copyright (c) //p' "$top/LICENSE")
check "copyright: LICENSE's copyright line ($holder)" \
    grep -qxF "Copyright: $holder" "$copyright"
check "copyright: the MIT text, by Debian's name" grep -qx "License: Expat" "$copyright"
# The License field's text, its indent and its " ." lines undone, is LICENSE's
# text after the copyright line, word for word.
terms=$(sed -n '/^License: Expat$/,$p' "$copyright" | sed '1d; s/^ //; s/^\.$//')
check "copyright: the license text is LICENSE's" \
    test "$terms" = "$(sed -n '/^Permission is hereby granted/,$p' "$top/LICENSE")"

# --- the changelog: NEWS.md in the format of Debian's changelogs, gzip -9n
changelog=$doc/changelog.gz
check "changelog.gz: gzip, max compression, no name and no time in its header" \
    test "$(od -An -tx1 -N10 "$changelog" | tr -d ' \n')" = "1f8b0800000000000203"
check "changelog.gz: the bytes that gzip -9n gives" \
    cmp -s "$changelog" <(zcat "$changelog" | gzip -9 -n)
zcat "$changelog" >"$scratch/changelog" || bad "changelog.gz does not unpack"
parsed() { dpkg-parsechangelog -l "$scratch/changelog" -S "$1" 2>&1; }
check "changelog: Source is the package ($(parsed Source))" test "$(parsed Source)" = "$(field Package)"
check "changelog: Version is the package's ($(parsed Version))" test "$(parsed Version)" = "$(field Version)"
check "changelog: Maintainer is the package's" test "$(parsed Maintainer)" = "$(field Maintainer)"
# The newest entry is the news of this version in NEWS.md, dated as its heading.
heading=$(grep -m 1 '^## ' "$top/NEWS.md")
check "NEWS.md: the newest news are of version $(field Version) ($heading)" \
    grep -qE "^## $(field Version) \([0-9]{4}-[0-9]{2}-[0-9]{2}\)$" <<<"$heading"
day=$(sed -n 's/^## .* (\(.*\))$/\1/p' <<<"$heading")
check "changelog: dated as NEWS.md ($(parsed Date), $day)" \
    test "$(parsed Date)" = "$(LC_ALL=C date -u -R -d "$day" 2>&1)"
# The same words, line for line: NEWS.md's entry with "### group" as "* group:",
# without the comments that mark what only one system has, the changelog's without
# its heading and trailer, both without indents and empty lines.
news_words=$(awk 'index($0, "## ") == 1 { n++; next } n == 1' "$top/NEWS.md" |
    grep -v '^ *<!--.*--> *$' | sed 's/ *<!-- *[a-z]* *--> *$//' |
    sed 's/^ *//; s/^### \(.*\)$/* \1:/' | grep -v '^$')
changelog_words=$(sed -n '2,/^ -- /p' "$scratch/changelog" | sed '$d; s/^ *//' | grep -v '^$')
if [ -n "$news_words" ] && [ "$news_words" = "$changelog_words" ]; then
    ok
else
    bad "changelog: its newest entry is not NEWS.md's:"
    diff <(echo "$news_words") <(echo "$changelog_words") | head -n 20
fi

# --- lintian's overrides: the static programs alone, with the reason
overrides=$root/usr/share/lintian/overrides/talvo-cmd
check "lintian overrides: statically-linked-binary and nothing else" \
    test "$(grep -v -e '^#' -e '^$' "$overrides")" = "talvo-cmd: statically-linked-binary"
check "lintian overrides: the reason in a comment" \
    grep -q '^# .*process start is most of an exchange' "$overrides"

# --- the packaged completion
completion_out=$(bash "$top/tests/package/completion.sh" \
    "$root/usr/share/bash-completion/completions/talvo_cmd" "$tool" 2>&1)
status=$?
echo "$completion_out" | grep -v '^completion: ' || true
check "completion tests of the packaged file" test "$status" -eq 0
echo "$completion_out" | grep '^completion: '
check "completion file is the source file" cmp -s \
    "$root/usr/share/bash-completion/completions/talvo_cmd" "$top/completion/talvo_cmd.bash"
# shellcheck disable=SC2016  # expanded by the inner shell
offered=$(cd "$scratch" && bash -c 'source "$1"; COMP_WORDS=(talvo_cmd -); COMP_CWORD=1
    _talvo_cmd; printf "%s\n" "${COMPREPLY[@]}"' sh "$root/usr/share/bash-completion/completions/talvo_cmd")
for option in "${usage_options[@]}"; do
    check "completion offers ${option%% *} of the usage" grep -qxF -- "${option%% *}" <<<"$offered"
done

# --- the installed tool against the installed simulated phone, with the installed
# example files
if [ -x "$sim" ]; then
    "$sim" -r "$doc/phone_rules.txt" >"$scratch/phone.out" 2>"$scratch/phone.err" &
    sim_pid=$!
    device=""
    for _ in $(seq 100); do
        device=$(sed -n 's/^phone: //p' "$scratch/phone.out" | head -n 1)
        [ -n "$device" ] && break
        sleep 0.05
    done
    if [[ $device != /dev/pts/* ]]; then
        bad "the simulated phone did not start: $(cat "$scratch/phone.err")"
    else
        ok
        out=$(cd "$doc" && "$tool" -d "$device" readversion)
        status=$?
        check "readversion: status 0 (got $status)" test "$status" -eq 0
        check "readversion: port line" grep -qxF \
            "Port: $device, 19200 bps, input file: talvo_cmd.dat" <<<"$out"
        check "readversion: success" test "$(tail -n 1 <<<"$out")" = "command finished successfully!"
        out=$(cd "$doc" && "$tool" -q -d "$device" badcommand)
        status=$?
        check "badcommand: rejected, status 0" test "$status" -eq 0 -a \
            "$out" = "Error: command rejected from phone!"
        # Every name that the completion offers for the example file is one that the
        # tool finds there. The completion asks the talvo_cmd on PATH for the names,
        # as it asks /usr/bin/talvo_cmd once the package is installed: here the
        # unpacked one.
        names=$(cd "$doc" && PATH=$root/usr/bin:$PATH bash -c 'source "$1"; COMP_WORDS=(talvo_cmd ""); COMP_CWORD=1
            _talvo_cmd; printf "%s\n" "${COMPREPLY[@]}"' sh \
            "$root/usr/share/bash-completion/completions/talvo_cmd")
        check "completion offers the example commands" test "$(wc -w <<<"$names")" -ge 3
        for name in $names; do
            out=$(cd "$doc" && "$tool" -q -i -d "$device" "$name")
            check "completed name '$name' is found by the tool" test -z "$out"
        done
    fi
    kill "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
    sim_pid=""
else
    bad "no talvo_phone_sim in the package"
fi

report package
