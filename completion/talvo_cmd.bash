# bash completion for talvo_cmd                                   -*- shell-script -*-
#
# Completes the options; after -b the four speeds; after -p the port numbers 0 to 8;
# after -f file names; after -d the serial ports that talvo_cmd --list-ports gives,
# except the machine's own terminals, which it marks "console" and will not open, then
# file names, of which a device is offered only when it is such a port or a
# pseudo-terminal; and, for the command name, the names in the data file in force (the
# file of the last -f before the cursor, else ./talvo_cmd.dat) as talvo_cmd
# --list-commands gives them. The tool being completed is asked each time: it knows
# its ports and its consoles by their device numbers, and the names of its commands as
# it reads them.
#
# Needs bash and talvo_cmd; bash-completion loads it on first use from
# share/bash-completion/completions/talvo_cmd, or source it from ~/.bashrc.

# _talvo_cmd_names TOOL FILE
# Sets the array _talvo_cmd_found to the command names of the data file FILE, as
# the talvo_cmd being completed (TOOL, the command word as typed) lists them: the
# tool reads its data file itself, so that completion offers exactly the names that
# it will find. It opens nothing but the data file. (-d /dev/null comes last: an
# older talvo_cmd without --list-commands would take it for a command name, and must
# then be refused a port rather than open COM1.)
_talvo_cmd_names()
{
    _talvo_cmd_found=()
    local tool=$1 name names
    [[ $tool == */* ]] || tool=$(type -P -- "$tool") || return 0
    [[ -x $tool && -f $2 ]] || return 0
    names=$("$tool" -q -f "$2" --list-commands -d /dev/null 2>/dev/null </dev/null) || return 0
    while IFS= read -r name; do
        # A name that cannot be typed (control characters) is left out.
        [[ -n $name && $name != *[[:cntrl:]]* ]] && _talvo_cmd_found+=("$name")
    done <<<"$names"
    return 0
}

# _talvo_cmd_ports TOOL
# Sets the array _talvo_cmd_found to the serial ports that the talvo_cmd being
# completed (TOOL) lists with --list-ports, in its order, without those whose details
# say "console": the machine's own terminals, which it refuses to open. Listing opens
# nothing; -d /dev/null comes last for the reason that _talvo_cmd_names gives.
_talvo_cmd_ports()
{
    _talvo_cmd_found=()
    local tool=$1 line lines
    [[ $tool == */* ]] || tool=$(type -P -- "$tool") || return 0
    [[ -x $tool ]] || return 0
    lines=$("$tool" -q --list-ports -d /dev/null 2>/dev/null </dev/null) || return 0
    # A line: the device, then "com<n>" and the details, each part after two blanks,
    # the details joined by ", ".
    while IFS= read -r line; do
        [[ $line == /* ]] || continue # "No serial ports found."
        [[ ", ${line//  /, }, " == *", console, "* ]] && continue
        _talvo_cmd_found+=("${line%%  *}")
    done <<<"$lines"
    return 0
}

# _talvo_cmd_device_offered PATH
# True for a file name worth offering after -d: one that leads to no device (a folder,
# a file), to a port that the tool offers (the keys of the array ports), or to a
# pseudo-terminal such as the simulated phone's. The machine's own terminals, the
# pseudo-terminal multiplexers, disks and every other device are left out.
_talvo_cmd_device_offered()
{
    [[ -c $1 || -b $1 ]] || return 0
    local path=$1
    if [[ -L $path || $path != /* ]]; then
        path=$(readlink -f -- "$path") || return 1
    fi
    [[ -n ${ports[$path]+x} || $path == /dev/pts/[0-9]* ]]
}

# _talvo_cmd_dequote WORD
# Sets REPLY to WORD as the shell would pass it: quotes and backslashes removed, a
# leading ~/ made $HOME/.
_talvo_cmd_dequote()
{
    local word=$1 out="" c quote="" i
    # shellcheck disable=SC2088  # the word as typed: its ~ is text here, not expanded
    if [[ $word == "~" || $word == "~/"* ]]; then
        out=$HOME
        word=${word:1}
    fi
    for ((i = 0; i < ${#word}; i++)); do
        c=${word:i:1}
        if [[ $quote == "'" ]]; then
            [[ $c == "'" ]] && quote="" || out+=$c
        elif [[ $quote == '"' ]]; then
            if [[ $c == '"' ]]; then
                quote=""
            elif [[ $c == "\\" && ${word:i+1:1} == [\"\\\$\`] ]]; then
                out+=${word:i+1:1}
                ((i += 1))
            else
                out+=$c
            fi
        elif [[ $c == "'" || $c == '"' ]]; then
            quote=$c
        elif [[ $c == "\\" ]]; then
            out+=${word:i+1:1}
            ((i += 1))
        else
            out+=$c
        fi
    done
    REPLY=$out
}

# _talvo_cmd_words
# Sets words (the words up to the cursor, as typed), cword (the index of the word at
# the cursor) and cur (that word). From COMP_LINE and COMP_POINT when bash set them,
# splitting at blanks and tabs outside quotes only, so that a name holding = or :
# stays one word; else from COMP_WORDS and COMP_CWORD.
_talvo_cmd_words()
{
    words=()
    if [[ -n ${COMP_LINE+x} && -n ${COMP_POINT+x} ]]; then
        local line=${COMP_LINE:0:COMP_POINT} word="" c quote="" i
        for ((i = 0; i < ${#line}; i++)); do
            c=${line:i:1}
            if [[ -n $quote ]]; then
                [[ $c == "$quote" ]] && quote=""
                [[ $c == "\\" && $quote == '"' ]] && { word+=$c; ((i += 1)); c=${line:i:1}; }
                word+=$c
            elif [[ $c == [\ $'\t'] ]]; then
                [[ -n $word ]] && words+=("$word")
                word=""
            else
                [[ $c == "'" || $c == '"' ]] && quote=$c
                [[ $c == "\\" ]] && { word+=$c; ((i += 1)); c=${line:i:1}; }
                word+=$c
            fi
        done
        words+=("$word")
    else
        words=("${COMP_WORDS[@]:0:COMP_CWORD+1}")
    fi
    cword=$((${#words[@]} - 1))
    cur=${words[cword]}
}

_talvo_cmd()
{
    local LC_ALL=C # case is folded for A to Z only, as talvo_cmd does
    local -a words
    local cword cur
    _talvo_cmd_words
    COMPREPLY=()

    # Walk the words before the cursor as talvo_cmd reads its arguments: the word
    # after -p, -b, -f, -d or --timeout (in any case) is that option's value, whatever
    # it looks like.
    local i option="" data_file=talvo_cmd.dat REPLY
    for ((i = 1; i < cword; i++)); do
        case ${words[i],,} in
        -p | -b | -f | -d | --timeout)
            if ((i + 1 == cword)); then
                option=${words[i],,}
                break
            fi
            if [[ ${words[i],,} == -f ]]; then
                _talvo_cmd_dequote "${words[i + 1]}"
                data_file=$REPLY
            fi
            ((i += 1))
            ;;
        esac
    done

    local item
    case $option in
    -b)
        mapfile -t COMPREPLY < <(compgen -W "2400 4800 9600 19200" -- "$cur")
        return 0
        ;;
    -p)
        mapfile -t COMPREPLY < <(compgen -W "0 1 2 3 4 5 6 7 8" -- "$cur")
        return 0
        ;;
    --timeout)
        # Milliseconds, 1 to 600000: a few useful ones.
        mapfile -t COMPREPLY < <(compgen -W "200 1000 3000 10000 60000" -- "$cur")
        return 0
        ;;
    -f)
        _talvo_cmd_dequote "$cur"
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$REPLY")
        return 0
        ;;
    -d)
        # The ports that the tool offers first, then file names, for pseudo-terminals
        # and other paths; neither offers what is no phone's port.
        local _talvo_cmd_found=()
        _talvo_cmd_dequote "${words[0]}"
        _talvo_cmd_ports "$REPLY"
        _talvo_cmd_dequote "$cur"
        compopt -o filenames -o nosort 2>/dev/null
        local -A ports=()
        for item in "${_talvo_cmd_found[@]}"; do
            ports[$item]=1
            [[ $item == "$REPLY"* ]] && COMPREPLY+=("$item")
        done
        while IFS= read -r item; do
            [[ -z ${ports[$item]+x} ]] && _talvo_cmd_device_offered "$item" && COMPREPLY+=("$item")
        done < <(compgen -f -- "$REPLY" | sort)
        return 0
        ;;
    esac

    # The command name, or an option.
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "-p -b -f -d -q -i -h --help --timeout --exit-status --list-ports --list-commands --check --version" -- "$cur")
    fi
    local _talvo_cmd_found=()
    _talvo_cmd_dequote "${words[0]}"
    _talvo_cmd_names "$REPLY" "$data_file"
    local want=${cur,,} prefix=""
    # Bash replaces only the part of the word after its last word-break character
    # (= and : by default): hand it the rest of each name.
    if [[ -n ${COMP_LINE+x} ]]; then
        local breaks=${COMP_WORDBREAKS//[^:=]/}
        [[ -n $breaks && $want == *["$breaks"]* ]] && prefix=${want%"${want##*["$breaks"]}"}
    fi
    for item in "${_talvo_cmd_found[@]}"; do
        [[ $item == "$want"* ]] || continue
        item=${item#"$prefix"}
        if [[ $item == *[^[:alnum:]_.,+:@%/=-]* ]]; then
            printf -v item '%q' "$item"
        fi
        COMPREPLY+=("$item")
    done
    return 0
} &&
    complete -F _talvo_cmd talvo_cmd
