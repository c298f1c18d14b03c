# Sourced: start_virtual_display starts an X server without a screen (Xvfb, 1024x768) on a display
# number of its own choosing and exports DISPLAY; the server ends with the shell that sourced this
# (an EXIT trap) or with stop_virtual_display.
virtual_display_pid=
start_virtual_display() {
    local numbers
    numbers=$(mktemp)
    # Xvfb writes the display's number once it accepts connections. -noreset: by default the server
    # resets itself whenever its last client leaves (a screenshot, an xdotool query), and drops a
    # client that connects meanwhile.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$numbers" >/dev/null 2>&1 &
    virtual_display_pid=$!
    trap stop_virtual_display EXIT
    for _ in $(seq 300); do
        [[ -s $numbers ]] && break
        kill -0 "$virtual_display_pid" 2>/dev/null || break
        sleep 0.1
    done
    [[ -s $numbers ]] || {
        rm -f "$numbers"
        echo "Xvfb did not start" >&2
        return 1
    }
    export DISPLAY=:$(head -n1 "$numbers")
    rm -f "$numbers"
}
stop_virtual_display() {
    if [[ -n $virtual_display_pid ]]; then
        kill "$virtual_display_pid" 2>/dev/null || true
        wait "$virtual_display_pid" 2>/dev/null || true
        virtual_display_pid=
    fi
}
