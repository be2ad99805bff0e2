# bash completion for voksim: commands, each command's options, the values of the options
# that take a fixed set, folders for folder options, and JSON files for scenarios and reports.

_voksim()
{
    local cur prev words cword
    _init_completion || return

    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            run | check | diff | show)
                command=${words[i]}
                break
                ;;
        esac
    done
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "run check diff show --help --version" -- "$cur"))
        return
    fi

    case $prev in
        --build)
            COMPREPLY=($(compgen -W "image host" -- "$cur"))
            return
            ;;
        --trace-level)
            COMPREPLY=($(compgen -W "events registers signals" -- "$cur"))
            return
            ;;
        --work | --data | --images)
            _filedir -d
            return
            ;;
        --report | --trace | --vcd | --html | --junit)
            _filedir
            return
            ;;
        --time-tolerance)
            COMPREPLY=($(compgen -W "1us 1ms 1%" -- "$cur"))
            return
            ;;
        --ignore)
            COMPREPLY=($(compgen -W "hardware findAdapterCalls errorLog debugLog counters simulatedTime violations" -- "$cur"))
            return
            ;;
    esac

    local options
    case $command in
        run) options="--help --build --report --work --images-anywhere --data --images --trace --trace-level --vcd --vcd-bits --html --junit --per-byte-handshakes --quiet" ;;
        check) options="--help --work --images-anywhere --junit" ;;
        diff) options="--help --time-tolerance --ignore" ;;
        show) options="--help" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    _filedir json
}
complete -F _voksim voksim
