#!/usr/bin/env bash
# The Windows build: cross-built with mingw-w64, its unit tests and end-to-end runs
# under Wine, in a private prefix under build-win/ whose COM ports lead only to the
# simulated phone's pseudo-terminals or to nothing.
# Needs: build tests windows   (the package lists of scripts/deps/ that it uses)
set -euo pipefail
jobs=$(nproc)
[ "$jobs" -gt 2 ] && jobs=2
cmake --preset windows >/dev/null
cmake --build build-win -j"$jobs"
echo "--- cross build done after ${SECONDS} s"

# One executable that stands alone: it may import nothing but system DLLs.
imports=$(x86_64-w64-mingw32-objdump -p build-win/talvo_cmd.exe | sed -n 's/^\s*DLL Name: //p' | sort -u)
# shellcheck disable=SC2086  # one DLL name a word
for dll in $imports; do
    case "${dll,,}" in
        kernel32.dll | msvcrt.dll | ws2_32.dll) ;;
        *) echo "talvo_cmd.exe imports $dll: only system DLLs may be needed" >&2; exit 1 ;;
    esac
done
echo "talvo_cmd.exe imports: $(tr '\n' ' ' <<<"$imports")"

# The simulated phone, and the tool that holds a port in the held-port case, come
# from the Linux build.
if [ ! -x build/talvo_phone_sim ] || [ ! -x build/talvo_cmd ]; then
    cmake --preset linux >/dev/null
    cmake --build build -j"$jobs" --target talvo_phone_sim talvo_cmd
fi

# shellcheck source=../../tests/windows/wine_env.sh
. tests/windows/wine_env.sh
trap talvo_wine_stop EXIT  # Wine ends with the stage, whatever fails
talvo_wine_init build-win
talvo_wine_map  # every port to nothing before any program runs
for test_exe in build-win/tests/*.exe; do
    echo "--- $(basename "$test_exe") under Wine"
    wine "$test_exe" </dev/null | tr -d '\r'
done
talvo_wine_stop
echo "--- unit tests under Wine done after ${SECONDS} s"

bash tests/windows/e2e.sh build-win build/talvo_phone_sim
