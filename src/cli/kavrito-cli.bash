# bash completion for kavrito-cli: commands, options, target names, ports,
# image files and the monitor's speeds. Needs nothing but bash itself.

_kavrito_cli_files()
{
    # Files with one of the given extensions, and folders to go into.
    local cur=$1 ext
    shift
    compopt -o filenames 2>/dev/null
    for ext in "$@"; do
        mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -f -X "!*.$ext" -- "$cur")
    done
    mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -d -- "$cur")
}

_kavrito_cli_targets()
{
    # The rows and the module names as the program lists them: the program
    # as typed ("~/bin/kavrito-cli" with its tilde), whatever KAVRITO_TARGET
    # and KAVRITO_PORT hold (a wrong one is a usage error of any command).
    local program=${COMP_WORDS[0]}
    [[ $program == "~/"* ]] && program=$HOME/${program#"~/"}
    KAVRITO_TARGET= KAVRITO_PORT= "$program" targets 2>/dev/null | awk 'NR > 1 { print $1; print $2 }'
}

_kavrito_cli_ports()
{
    local port
    echo auto auto-all
    for port in /dev/ttyUSB* /dev/ttyACM* /dev/serial/by-id/*; do
        [[ -e $port ]] && echo "$port"
    done
}

_kavrito_cli()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    case $prev in
    --target)
        # In any letter case, as the program takes it: the name goes on from
        # what was typed, so that "corvex-" offers corvex-A, corvex-B, ...
        local target
        for target in $(_kavrito_cli_targets); do
            [[ ${target,,} == "${cur,,}"* ]] && COMPREPLY+=("$cur${target:${#cur}}")
        done
        return
        ;;
    --port)
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -W "$(_kavrito_cli_ports)" -- "$cur"))
        [[ $cur == */* ]] && mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    --connect-timeout | --serial)
        return
        ;;
    --baud)
        COMPREPLY=($(compgen -W "300 600 1200 2400 4800 9600 14400 19200 28800 38400 57600 74880 115200 230400
            250000 460800 500000 921600 1000000 1500000 2000000" -- "$cur"))
        return
        ;;
    --eol)
        COMPREPLY=($(compgen -W "none lf cr crlf" -- "$cur"))
        return
        ;;
    --log)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    --serial-file)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    --trace-dir)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return
        ;;
    --reset)
        COMPREPLY=($(compgen -W "dtr rts both 1200 none" -- "$cur"))
        return
        ;;
    --config)
        COMPREPLY=($(compgen -W "Debug Release" -- "$cur"))
        return
        ;;
    --project)
        _kavrito_cli_files "$cur" cproj cppproj asmproj bas luna
        return
        ;;
    --sketch)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return
        ;;
    --flash)
        _kavrito_cli_files "$cur" hex HEX
        return
        ;;
    --eeprom)
        _kavrito_cli_files "$cur" eep EEP hex HEX
        return
        ;;
    esac

    # The option lists from here on are those of kavrito-cli's option table
    # (src/cli/OptionTable.cpp); tests/test_cli_docs.cpp holds them against it.

    # The command is the first word that is neither an option nor its value;
    # options may stand before and after it, and -- ends them.
    local command= i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        --target | --port | --reset | --connect-timeout | --trace-dir | --flash | --eeprom | --project | --config | \
            --sketch | --serial | --serial-file | --baud | --eol | --log) ((i++)) ;;
        --) ;;
        -*) ;;
        *)
            command=${COMP_WORDS[i]}
            break
            ;;
        esac
    done

    local general="--target --port --reset --connect-timeout --json --debug --trace-dir --version --help"
    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "$general" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "targets ports probe check program program-flash verify-flash erase-flash
                program-eeprom verify-eeprom erase-eeprom read-flash read-eeprom monitor" -- "$cur"))
        fi
        return
    fi

    local images="--project --config --sketch" serial="--serial --serial-file" options
    case $command in
    targets | ports) options="--version --help" ;;
    check) options="--flash --eeprom $images --quiet --target --version --help" ;;
    program) options="--flash --eeprom $images --erase --no-verify --skip-blank --skip-unchanged --repeat --quiet $serial --monitor $general" ;;
    program-flash) options="$images --erase --no-verify --skip-blank --skip-unchanged --repeat --quiet --monitor $general" ;;
    program-eeprom) options="$images --erase --no-verify --skip-blank --skip-unchanged --repeat --quiet $serial --monitor $general" ;;
    verify-flash | verify-eeprom) options="$images --repeat --quiet --monitor $general" ;;
    erase-flash) options="--quiet $general" ;;
    erase-eeprom) options="--quiet --monitor $general" ;;
    read-flash | read-eeprom) options="--all --quiet --monitor $general" ;;
    probe) options="--quiet $general" ;;
    monitor) options="--baud --eol --echo --timestamps --hex --log --wait --port --version --help" ;;
    *) return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    case $command in
    program-flash | verify-flash) _kavrito_cli_files "$cur" hex HEX ;;
    program-eeprom | verify-eeprom) _kavrito_cli_files "$cur" eep EEP hex HEX ;;
    read-flash | read-eeprom) COMPREPLY=($(compgen -f -- "$cur")) ;;
    esac
}

complete -F _kavrito_cli kavrito-cli
