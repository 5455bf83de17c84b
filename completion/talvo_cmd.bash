# bash completion for talvo_cmd                                   -*- shell-script -*-
#
# Completes the options; after -b the four speeds; after -p the port numbers 0 to 8;
# after -f file names; after -d the serial devices /dev/tty* first, then file names,
# never the machine's own terminals (/dev/tty, /dev/tty<n>, /dev/console) nor the
# pseudo-terminal multiplexers (/dev/ptmx, /dev/pts/ptmx);
# and, for the command name, the names in the data file in force (the file of the
# last -f before the cursor, else ./talvo_cmd.dat) as talvo_cmd --list-commands gives
# them.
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

# _talvo_cmd_no_port PATH
# True for a name that is never a phone's port: the run's terminal (/dev/tty), the
# virtual consoles (/dev/tty0 to /dev/tty63), the console, and the multiplexers that
# make a new pseudo-terminal whenever they are opened.
_talvo_cmd_no_port()
{
    [[ $1 == /dev/tty || $1 == /dev/tty[0-9]* || $1 == /dev/console || $1 == /dev/ptmx ||
        $1 == /dev/pts/ptmx ]]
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
        # The serial devices first, found by their names alone (nothing is opened),
        # then file names, for pseudo-terminals and other paths; neither offers what
        # is no phone's port.
        _talvo_cmd_dequote "$cur"
        compopt -o filenames -o nosort 2>/dev/null
        local -A listed=()
        while IFS= read -r item; do
            _talvo_cmd_no_port "$item" && continue
            [[ $item == "$REPLY"* ]] || continue
            listed[$item]=1
            COMPREPLY+=("$item")
        done < <(compgen -G "/dev/tty*")
        while IFS= read -r item; do
            _talvo_cmd_no_port "$item" && continue
            [[ -n ${listed[$item]+x} ]] || COMPREPLY+=("$item")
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
