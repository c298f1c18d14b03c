# Sourced: shot_main_window PID FILE waits (at most 60 s, or until process PID ends) for
# Tarnwick's main window on $DISPLAY, the window titled "Tarnwick" that is at least 550x550 (the
# splash has the same title but is 400x300), lets it paint, saves a picture of it in FILE and
# checks that it shows something: a drawn window has text, frames and buttons, so many colours,
# not one flat fill. Sets shot_summary to what it saw; returns non-zero when it saw no such window.
shot_summary=
shot_main_window() {
    local pid=$1 file=$2 id= w colours
    for _ in $(seq 600); do
        for w in $(xdotool search --onlyvisible --name '^Tarnwick$' 2>/dev/null); do
            if xdotool getwindowgeometry "$w" 2>/dev/null |
                grep -qE 'Geometry: (5[5-9][0-9]|[6-9][0-9]{2})x(5[5-9][0-9]|[6-9][0-9]{2})'; then
                id=$w
                break
            fi
        done
        [[ -n $id ]] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if [[ -z $id ]]; then
        shot_summary="no main window"
        return 1
    fi
    sleep 2  # its first paint, also under wine
    import -window "$id" "$file"
    colours=$(identify -format '%k' "$file")
    shot_summary="window $id, $(identify -format '%wx%h' "$file"), $colours colours, $file"
    ((colours > 50))
}
