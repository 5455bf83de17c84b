# talvo_cmd on the kernel's own serial drivers: an emulated PC with 16550 UARTs and an
# FTDI USB adapter, the simulated phones on this machine's pseudo-terminals
# (tests/drivers/run.sh). Uses the talvo_cmd and phone of the Linux stage's build/.
set -euo pipefail
if [ ! -x build/talvo_cmd ] || [ ! -x build/talvo_phone_sim ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
  cmake --build build -j"$(nproc)" --target talvo_cmd talvo_phone_sim >/dev/null
fi
bash tests/drivers/run.sh build
