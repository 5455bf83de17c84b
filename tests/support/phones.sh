# shellcheck shell=bash
# The simulated phone for the test drivers written in shell; sourced by them.
#
# talvo_start_phone <talvo_phone_sim> <folder> <name> [options...]: starts a phone,
# its standard output in <folder>/phone_<name>.out and its standard error in
# <folder>/phone_<name>.err. Sets phone_<name> to its pseudo-terminal and
# phone_pid_<name> to its process id, and adds the id to talvo_phone_pids, for the
# caller to end. Only a pseudo-terminal is taken as its line. Returns 1, saying why on
# standard error, when the phone does not start.
talvo_phone_pids=()

talvo_start_phone()
{
    local sim=$1 folder=$2 name=$3
    shift 3
    "$sim" "$@" >"$folder/phone_$name.out" 2>"$folder/phone_$name.err" </dev/null &
    local pid=$!
    talvo_phone_pids+=("$pid")
    printf -v "phone_pid_$name" '%s' "$pid"
    local tries line=""
    for ((tries = 0; tries < 100; tries++)); do
        line=$(head -n 1 "$folder/phone_$name.out" 2>/dev/null)
        case "$line" in "phone: "*) break ;; esac
        sleep 0.05
    done
    case "$line" in
        "phone: /dev/pts/"*) printf -v "phone_$name" '%s' "${line#phone: }" ;;
        *)
            echo "phone $name did not start: $(cat "$folder/phone_$name.err")" >&2
            return 1
            ;;
    esac
}
