# bash completion for quadweb                              -*- shell-script -*-

_quadweb()
{
    local cur prev words cword
    _init_completion -n = || return

    # The value of an option, after it as the next word or after "=".
    local option=$prev
    if [[ $cur == --*=* ]]; then
        option=${cur%%=*}
        cur=${cur#*=}
    elif [[ $cur == -* ]]; then
        option=
    fi

    case $option in
        --save)
            _filedir png
            return
            ;;
        --record)
            _filedir 'gif|mp4|webm'
            return
            ;;
        --threads)
            COMPREPLY=($(compgen -W 'auto' -- "$cur"))
            return
            ;;
        --seed)
            COMPREPLY=($(compgen -W 'random' -- "$cur"))
            return
            ;;
        --frames | --fps | --cycle | --cycle-frames | --record-every | \
            --window-id | -window-id)
            # a number: nothing to offer
            return
            ;;
        --display | -display)
            # an X display's name (:0, host:1): nothing to offer
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--window -window --terminal --headless --root
            -root --window-id -window-id --display -display --seed --frames --fps
            --cycle --cycle-frames --save --record --record-every --threads --stats
            --help -h --version' \
            -- "$cur"))
    fi
} &&
    complete -F _quadweb quadweb

# ex: filetype=sh
