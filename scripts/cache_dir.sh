# Sourced by the scripts that keep what they built between runs (the Windows libraries, Qt for
# Windows). Sets tarnwick_cache: $TARNWICK_CACHE_DIR when set, else /var/cache/tarnwick where it
# can be written (CI and the build machines run as root), else the user's own cache folder. It
# lies outside the checkout, so a fresh clone on a machine that ran the suite before finds it warm.
if [[ -n ${TARNWICK_CACHE_DIR:-} ]]; then
    tarnwick_cache=$TARNWICK_CACHE_DIR
elif mkdir -p /var/cache/tarnwick 2>/dev/null && [[ -w /var/cache/tarnwick ]]; then
    tarnwick_cache=/var/cache/tarnwick
else
    tarnwick_cache=${XDG_CACHE_HOME:-$HOME/.cache}/tarnwick
fi
mkdir -p "$tarnwick_cache"
tarnwick_cache=$(cd "$tarnwick_cache" && pwd)
