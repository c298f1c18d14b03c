# Windows: the icon (made from packaging/icons/tarnwick.svg with librsvg's rsvg-convert and
# icoutils' icotool) and the version resource of each program, so that Explorer shows them and
# the file's properties name the version and the publisher.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ICOTOOL icotool REQUIRED)

set(icon_dir ${PROJECT_BINARY_DIR}/packaging/icon)
set(icon_sizes 16 24 32 48 64 256)
set(icon_pngs)
foreach(size ${icon_sizes})
    list(APPEND icon_pngs ${icon_dir}/tarnwick-${size}.png)
endforeach()
# The 256-pixel picture is stored as PNG inside the .ico (--raw), as Windows expects.
add_custom_command(OUTPUT ${icon_dir}/tarnwick.ico
    COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_dir}
    COMMAND ${CMAKE_COMMAND} -DRSVG_CONVERT=${RSVG_CONVERT} -DSVG=${PROJECT_SOURCE_DIR}/packaging/icons/tarnwick.svg
        -DOUT=${icon_dir} "-DSIZES=${icon_sizes}" -P ${PROJECT_SOURCE_DIR}/cmake/render_icon.cmake
    COMMAND ${ICOTOOL} -c -o ${icon_dir}/tarnwick.ico ${icon_dir}/tarnwick-16.png
        ${icon_dir}/tarnwick-24.png ${icon_dir}/tarnwick-32.png ${icon_dir}/tarnwick-48.png
        ${icon_dir}/tarnwick-64.png --raw=${icon_dir}/tarnwick-256.png
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/icons/tarnwick.svg ${PROJECT_SOURCE_DIR}/cmake/render_icon.cmake
    VERBATIM)
add_custom_target(program_icon DEPENDS ${icon_dir}/tarnwick.ico)

# Gives `target` the icon and a version resource that describes it as `description`.
function(tarnwick_windows_resources target description)
    set(RC_NAME ${target})
    set(RC_DESCRIPTION ${description})
    set(RC_ICON ${icon_dir}/tarnwick.ico)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in
        ${PROJECT_BINARY_DIR}/packaging/${target}.rc @ONLY)
    target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/packaging/${target}.rc)
    set_source_files_properties(${PROJECT_BINARY_DIR}/packaging/${target}.rc PROPERTIES
        OBJECT_DEPENDS ${icon_dir}/tarnwick.ico)
    add_dependencies(${target} program_icon)
endfunction()
