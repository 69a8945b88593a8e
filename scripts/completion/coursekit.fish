# fish completion for coursekit: its commands and options as the program's own parser lists them
# (coursekit --completion-words, so that a new command needs nothing here), the levels of
# --debug=, the values of --color=, a folder for -C, and for run the plug-ins of the functions
# folder of the working folder (or of -C DIR).

# "WORD<tab>DESCRIPTION" lines of the program being completed, for "" or a command or an option.
function __coursekit_words
    set -l program (commandline -opc)[1]
    set -q argv[1]; and set -l what "=$argv[1]"; or set -l what ""
    $program --completion-words$what 2>/dev/null
end

function __coursekit_candidates
    set -l tokens (commandline -opc)
    set -l token (commandline -ct)
    set -l commands (__coursekit_words | string match -rv '^-' | string replace -r '\t.*' '')
    set -l command
    set -l dir .
    set -l entry_given
    set -l i 2
    while test $i -le (count $tokens)
        set -l t $tokens[$i]
        if test -n "$command"
            string match -q -- '-*' $t; or set entry_given 1
        else if test "$t" = -C
            set i (math $i + 1)
            set -q tokens[$i]; and set dir $tokens[$i]
        else if string match -q -- '-C?*' $t
            set dir (string sub -s 3 -- $t)
        else if contains -- $t $commands
            set command $t
        end
        set i (math $i + 1)
    end
    if test "$tokens[-1]" = -C
        __fish_complete_directories $token
        return
    end
    switch $token
        case '--debug=*' '--color=*'
            set -l option (string split -m1 = -- $token)[1]
            for value in (__coursekit_words $option)
                printf '%s=%s\n' $option $value
            end
        case '-*'
            __coursekit_words $command | string match -r -- '^-.*'
        case '*'
            switch "$command"
                case ''
                    __coursekit_words | string match -rv -- '^-'
                case help
                    printf '%s\n' $commands
                case run
                    test -n "$entry_given"; and return # the plug-in's own arguments
                    __coursekit_entries (string replace -r '^~' $HOME -- $dir)
            end
    end
end

# The names run takes, as coursekit list gives them: without .so or .py unless two entries share
# the name that leaves.
function __coursekit_entries
    set -l dir $argv[1]
    test -d $dir/functions; or return
    set -l entries
    set -l names
    for path in $dir/functions/*
        set -l entry (basename -- $path)
        test "$entry" = plugins.lock; and continue  # the manager's pins, not a plug-in
        set -a entries $entry
        set -a names (string replace -r '\.(so|py)$' '' -- $entry)
    end
    for k in (seq (count $entries))
        set -l uses 0
        for other in $names $entries
            test "$other" = "$names[$k]"; and set uses (math $uses + 1)
        end
        if test $uses -eq 1
            printf '%s\n' $names[$k]
        else
            printf '%s\n' $entries[$k]
        end
    end
end

complete -c coursekit -f -a '(__coursekit_candidates)'
