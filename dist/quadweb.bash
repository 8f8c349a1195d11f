# bash completion for quadweb                              -*- shell-script -*-

_quadweb()
{
    local cur prev words cword
    _init_completion -n = || return

    case $prev in
        --save)
            _filedir png
            return
            ;;
        --record)
            _filedir gif
            return
            ;;
        --threads)
            COMPREPLY=($(compgen -W 'auto' -- "$cur"))
            return
            ;;
        --seed | --frames | --fps | --cycle | --cycle-frames | --record-every | \
            --window-id | -window-id)
            # a number: nothing to offer
            return
            ;;
    esac

    case $cur in
        --save=*)
            cur=${cur#*=}
            _filedir png
            return
            ;;
        --record=*)
            cur=${cur#*=}
            _filedir gif
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--window --terminal --headless --root
            --window-id --seed --frames --fps --cycle --cycle-frames --save
            --record --record-every --threads --stats --help --version' -- "$cur"))
    fi
} &&
    complete -F _quadweb quadweb

# ex: filetype=sh
