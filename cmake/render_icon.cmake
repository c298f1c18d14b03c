# cmake -DRSVG_CONVERT=... -DSVG=... -DOUT=... -DSIZES="16;32;..." -P render_icon.cmake
# Renders the SVG icon as OUT/tarnwick-{size}.png for each size.
foreach(size ${SIZES})
    execute_process(COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${OUT}/tarnwick-${size}.png ${SVG}
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "rsvg-convert failed for ${size} pixels")
    endif()
endforeach()
