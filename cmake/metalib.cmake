# Built-in metalib images.
#
# lw_embed_metalib(<target> <xml> <symbol>) builds the image of a metalib
# description at build time with ydrtool (run under Wine) and adds it to
# <target> as constant data:
#     extern const unsigned char <symbol>[];        (8-byte aligned image)
#     extern const unsigned int <symbol>_size;      (its size in bytes)
#
# Run as a script (cmake -DIN=... -DOUT=... -DSYMBOL=... -DSOURCE=... -P
# metalib.cmake) it turns the image file IN into the C source OUT.

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${IN}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  if(size LESS 276)
    message(FATAL_ERROR "${IN}: ${size} bytes is no metalib image")
  endif()
  # 16 bytes a line
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
  string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line)
  string(REGEX REPLACE "(${line})" "\\1\n  " body "${body}")
  file(WRITE "${OUT}.tmp"
    "/* Generated from ${SOURCE} by ydrtool: do not edit. */\n"
    "const unsigned char ${SYMBOL}[${size}] __attribute__((aligned(8))) = {\n  ${body}\n};\n"
    "const unsigned int ${SYMBOL}_size = ${size}u;\n")
  file(RENAME "${OUT}.tmp" "${OUT}")
  return()
endif()

set(LW_METALIB_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")
include_guard(GLOBAL)

function(lw_embed_metalib target xml symbol)
  get_filename_component(xml_abs "${xml}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(image "${CMAKE_CURRENT_BINARY_DIR}/${symbol}.ydr")
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${symbol}.c")
  add_custom_command(OUTPUT "${image}"
    COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEARCH=win32
            WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
            wine $<TARGET_FILE:ydrtool> build -o "${image}" "${xml_abs}"
    DEPENDS ydrtool "${xml_abs}"
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    COMMENT "Building metalib image ${symbol} from ${xml}"
    VERBATIM)
  add_custom_command(OUTPUT "${source}"
    COMMAND ${CMAKE_COMMAND} -DIN=${image} -DOUT=${source} -DSYMBOL=${symbol}
            -DSOURCE=${xml} -P "${LW_METALIB_SCRIPT}"
    DEPENDS "${image}" "${LW_METALIB_SCRIPT}"
    VERBATIM)
  target_sources(${target} PRIVATE "${source}")
endfunction()
