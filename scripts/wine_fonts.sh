# Sourced: wine_fonts_without_colour_emoji DIR gives the wine programs started afterwards the
# host's fonts except Noto Color Emoji (exports FONTCONFIG_FILE, written into DIR).
# Wine takes the host's font folders from fontconfig and loads every font in them, the colour
# bitmap emoji font too (setup.sh installs it for the Linux window); Qt's GDI font engine then
# reads past the end of what wine reports for it and crashes as soon as the window draws its
# title's emoji. Windows' own emoji font is an outline font and is not affected; this is wine's
# and the test machine's, so the fix lives here, not in the program.
wine_fonts_without_colour_emoji() {
    local dir=$1 folder
    mkdir -p "$dir/cache"
    {
        echo '<?xml version="1.0"?>'
        echo '<!DOCTYPE fontconfig SYSTEM "fonts.dtd">'
        echo '<fontconfig>'
        while read -r folder; do
            echo "  <dir>$folder</dir>"
        done < <(fc-list --format '%{file}\n' | grep -v '/NotoColorEmoji' | xargs -r -n1 dirname |
            sort -u)
        echo "  <cachedir>$dir/cache</cachedir>"
        echo '</fontconfig>'
    } >"$dir/fonts.conf"
    export FONTCONFIG_FILE=$dir/fonts.conf
}
