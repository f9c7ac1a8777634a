# Built-in metalib images.
#
# lw_embed_metalib(<target> <xml> <symbol>) builds the image of a metalib
# description at build time with ydrtool (run under Wine) and adds it to
# <target> as constant data:
#     extern const unsigned char <symbol>[];        (8-byte aligned image)
#     extern const unsigned int <symbol>_size;      (its size in bytes)
# With LW_EMBED_METALIBS off, <symbol>_size is 0 and the getters give null.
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

include_guard(GLOBAL)

option(LW_EMBED_METALIBS "build the built-in metalib images from their descriptions" OFF)
set(LW_METALIB_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(lw_embed_metalib target xml symbol)
  get_filename_component(xml_abs "${xml}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(image "${CMAKE_CURRENT_BINARY_DIR}/${symbol}.ydr")
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${symbol}.c")
  if(LW_EMBED_METALIBS)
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
  else()
    file(CONFIGURE OUTPUT "${source}" CONTENT
      "/* Metalib images are not built (LW_EMBED_METALIBS is off). */\nconst unsigned char ${symbol}[8] __attribute__((aligned(8))) = {0};\nconst unsigned int ${symbol}_size = 0u;\n")
  endif()
  target_sources(${target} PRIVATE "${source}")
endfunction()
