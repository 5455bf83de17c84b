#!/usr/bin/env bash
# Checks the Windows archive: exactly the program, the example data file and the
# texts for Windows users, in one folder. The program: a 64-bit Windows console
# executable that imports only system DLLs, with a manifest that makes UTF-8 its code
# page and a version resource with the project's version, its name and its license.
# The texts: CR LF on every line, at most 80 columns; README.txt the first steps,
# MANUAL.txt the manual page (every option and section of it), guide.txt and NEWS.txt
# made from docs/guide.md and NEWS.md, none of the four with what only Linux has,
# LICENSE.txt the tree's LICENSE; the data file the tree's example, its comments
# naming only what the zip holds.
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

version=$(talvo_version)
folder=talvo-cmd-$version-win64
check "file name" test "$(basename "$zip")" = "$folder.zip"
names=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
expected=$(sort <<<"$folder/LICENSE.txt
$folder/MANUAL.txt
$folder/NEWS.txt
$folder/README.txt
$folder/guide.txt
$folder/talvo_cmd.dat
$folder/talvo_cmd.exe")
differs "zip contents" "$expected" "$names"

check "unzip" unzip -q "$zip" -d "$scratch"
dir=$scratch/$folder
exe=$dir/talvo_cmd.exe
check "talvo_cmd.exe is a Windows console program for x86-64" \
    grep -q 'PE32+ executable (console) x86-64' <<<"$(file "$exe")"
# Only system DLLs beside it: the C++ runtime is linked in; the network ports need
# Winsock (ws2_32.dll), and nothing else may come in unnoticed.
objdump=$(command -v x86_64-w64-mingw32-objdump || command -v objdump)
dlls=$("$objdump" -p "$exe" 2>/dev/null | sed -n 's/^\s*DLL Name: //p' | tr '[:upper:]' '[:lower:]')
check "talvo_cmd.exe imports kernel32.dll" grep -qx kernel32.dll <<<"$dlls"
check "talvo_cmd.exe needs only kernel32, msvcrt and ws2_32 (got: ${dlls//$'\n'/ })" \
    test -z "$(grep -vE '^(kernel32|msvcrt|ws2_32)\.dll$' <<<"$dlls")"

# The resources, read from the executable: the manifest (UTF-8 text among the bytes)
# and the version resource (VS_VERSIONINFO, UTF-16 keys and values).
resources=$(python3 - "$exe" <<'EOF'
import re
import struct
import sys
import xml.etree.ElementTree as ET

data = open(sys.argv[1], "rb").read()
manifest = re.search(rb"<\?xml[^>]*>\s*(<!--.*?-->\s*)?<assembly.*?</assembly>", data, re.S)
if manifest:
    root = ET.fromstring(manifest.group(0))
    for element in root.iter():
        if element.tag.endswith("}activeCodePage"):
            print(f"activeCodePage={element.text}")
        if element.tag.endswith("}requestedExecutionLevel"):
            print(f"requestedExecutionLevel={element.get('level')}")

key = "VS_VERSION_INFO".encode("utf-16-le")
at = data.find(key)
if at < 0:
    sys.exit(0)
start = at - 6  # wLength, wValueLength, wType before the key


def node(offset):
    """A VERSIONINFO block: its key, its value, its children."""
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    end = data.index(b"\0\0", offset + 6)
    while (end - offset - 6) % 2:
        end = data.index(b"\0\0", end + 1)
    name = data[offset + 6:end].decode("utf-16-le")
    pos = (end + 2 + 3) & ~3
    if kind == 1 and value_length:  # text, value_length in characters
        value = data[pos:pos + 2 * value_length].decode("utf-16-le").rstrip("\0")
    else:
        value = data[pos:pos + value_length]
    pos = (pos + (2 * value_length if kind == 1 else value_length) + 3) & ~3
    children = []
    while pos < offset + length:
        child = node(pos)
        children.append(child)
        pos = (pos + child[3] + 3) & ~3
    return name, value, children, length


name, fixed, children, _ = node(start)
signature, _, ms, ls, pms, pls = struct.unpack_from("<IIIIII", fixed)
if signature == 0xFEEF04BD:
    print(f"FixedFileVersion={ms >> 16}.{ms & 0xffff}.{ls >> 16}.{ls & 0xffff}")
    print(f"FixedProductVersion={pms >> 16}.{pms & 0xffff}.{pls >> 16}.{pls & 0xffff}")
for block in children:
    if block[0] == "StringFileInfo":
        for table in block[2]:
            for key_name, value, _, _ in table[2]:
                print(f"{key_name}={value}")
EOF
)
field() { sed -n "s/^$1=//p" <<<"$resources"; }
check "manifest: UTF-8 is the active code page (got '$(field activeCodePage)')" \
    test "$(field activeCodePage)" = UTF-8
check "manifest: runs as the user who starts it" test "$(field requestedExecutionLevel)" = asInvoker
quad=$version
while [ "$(tr -cd . <<<"$quad" | wc -c)" -lt 3 ]; do quad=$quad.0; done
check "version resource: file version $quad (got '$(field FixedFileVersion)')" \
    test "$(field FixedFileVersion)" = "$quad"
check "version resource: product version $quad" test "$(field FixedProductVersion)" = "$quad"
for key in FileVersion ProductVersion; do
    check "version resource: $key is $version (got '$(field "$key")')" test "$(field "$key")" = "$version"
done
check "version resource: ProductName is talvo_cmd" test "$(field ProductName)" = talvo_cmd
check "version resource: OriginalFilename is talvo_cmd.exe" test "$(field OriginalFilename)" = talvo_cmd.exe
copyright=$(grep -m 1 '^Copyright ' "$top/LICENSE")
license=$(head -n 1 "$top/LICENSE")
check "version resource: LegalCopyright names LICENSE's copyright and license (got '$(field LegalCopyright)')" \
    test "$(field LegalCopyright)" = "$copyright, $license"

# Every text: CR LF on every line and at its end, nothing else of CR, UTF-8, and at
# most 80 columns as a console counts them (a CJK character takes two).
columns() {
    python3 -c '
import sys, unicodedata
for number, line in enumerate(open(sys.argv[1], encoding="utf-8", newline=""), 1):
    text = line.rstrip("\r\n")
    width = sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)
    if width > 80:
        print(f"{sys.argv[1]}:{number}: {width} columns")
' "$1" 2>&1
}
for text in README.txt MANUAL.txt guide.txt NEWS.txt LICENSE.txt talvo_cmd.dat; do
    lines=$(tr -d '\r' <"$dir/$text" | wc -l)
    crlf=$(grep -c $'\r$' "$dir/$text")
    check "$text: CR LF on every line ($crlf of $lines)" test "$lines" -gt 0 -a "$lines" -eq "$crlf"
    check "$text: no doubled CR" test -z "$(grep -l $'\r\r' "$dir/$text")"
    check "$text: ends with CR LF" test "$(tail -c 2 "$dir/$text" | od -An -tx1 | tr -d ' ')" = "0d0a"
    wide=$(columns "$dir/$text")
    check "$text: at most 80 columns${wide:+ ($(head -n 1 <<<"$wide"))}" test -z "$wide"
done

crlf() { sed 's/\r*$/\r/' "$1"; }
plain() { python3 "$top/scripts/md2txt" --drop linux --crlf "$1" /dev/stdout; }
check "LICENSE.txt is LICENSE" cmp -s "$dir/LICENSE.txt" <(crlf "$top/LICENSE")
check "NEWS.txt is NEWS.md without what only Linux has" cmp -s "$dir/NEWS.txt" <(plain "$top/NEWS.md")
check "guide.txt is docs/guide.md without what only Linux has" \
    cmp -s "$dir/guide.txt" <(plain "$top/docs/guide.md")
# The manual page as text, as Linux readers have it, or with -rwindows=1 without what
# only Linux has.
manual() { groff -man -Tascii -P-cbou -rLL=78n -rHY=0 "$@" "$top/man/talvo_cmd.1" 2>/dev/null; }
check "MANUAL.txt is the manual page without what only Linux has" cmp -s "$dir/MANUAL.txt" \
    <(manual -rwindows=1 | sed 's/$/\r/')
# What the page leaves out for Windows is never a whole option or section: the
# headings and the option tags of MANUAL.txt are those of the page as Linux readers
# have it, which the Debian package's check holds to the options of the usage text.
# A tag stands at 7 columns in OPTIONS, with its text at 14 columns on the line after
# or, for a short tag, on its own line.
outline() {
    tr -d '\r' | awk '
        /^[A-Z]/ { section = $0; print; pending = ""; next }
        section != "OPTIONS" { next }
        pending != "" && /^              [^ ]/ { print pending }
        { pending = "" }
        /^       -/ {
            if (match($0, /^       -[^ ]*( [^ ]+)*  +/) && RLENGTH == 14) {
                tag = substr($0, 8, 7); sub(/ +$/, "", tag); print tag
            } else {
                pending = substr($0, 8)
            }
        }'
}
differs "MANUAL.txt: every section and option of the manual page" \
    "$(manual | outline)" "$(outline <"$dir/MANUAL.txt")"
check "guide.txt names the program and the banner address" \
    grep -q 'talvo-cmd@example.org' "$dir/guide.txt"
# What only Linux has, and the Markdown of the sources, stay out of the texts made
# for Windows: the manual page as `man`, signals by name, the machine's own devices
# (the guide shows /dev/ttyUSB0 only in a server's configuration), the kernel's
# interfaces and locks, the group to join and how, the programs that hold ports on
# Linux, the completion, the Debian package, the simulated phone.
linux_only='man (-l )?talvo|SIG(TERM|HUP|PIPE|INT|QUIT)|/dev/(ttyS|ttyACM|pts|tty\b|console|null|serial)'
linux_only+='|/sys/|sysfs|/usr/|TIOCEXCL|flock|stty|dialout|usermod|ModemManager|udev|fuser'
linux_only+='|completion|\bbash\b|Debian package|\.deb\b|apt install|talvo_phone_sim|simulated phone'
for text in README.txt MANUAL.txt guide.txt NEWS.txt; do
    linux=$(grep -n -i -E "$linux_only|<!--|^#|\`\`\`" "$dir/$text" | head -n 3)
    check "$text: nothing that only Linux has, no Markdown${linux:+ (${linux//$'\r'/})}" test -z "$linux"
done

# The first steps: where the guide is, and each step with what it needs.
for word in 'unzip' '--list-ports' 'talvo_cmd.dat' ' -p ' 'readversion' 'guide.txt' 'MANUAL.txt' \
    "v$version <talvo-cmd@example.org>" "Version $version"; do
    check "README.txt: names '$word'" grep -qiF -- "$word" "$dir/README.txt"
done

# The example data file: the tree's, its command lines unchanged, its comments
# naming nothing that the zip does not hold.
check "talvo_cmd.dat is the example data file" cmp -s "$dir/talvo_cmd.dat" "$top/examples/talvo_cmd.dat"
outside=$(grep -E '^[;#]' "$dir/talvo_cmd.dat" | grep -i -E 'examples/|rules|simulated|talvo_phone_sim|/usr/|\.md\b|man ')
check "talvo_cmd.dat: its comments name only what the zip holds${outside:+ (${outside//$'\r'/})}" \
    test -z "$outside"

report zip
