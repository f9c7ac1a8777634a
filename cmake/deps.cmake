# Imported targets for the libraries that scripts/setup.sh cross-built.
set(_p "${LW_DEPS_PREFIX}")
foreach(lib expat jpeg png16)
  if(NOT EXISTS "${_p}/lib/lib${lib}.a")
    message(FATAL_ERROR "lib${lib}.a is missing under ${_p}: run scripts/setup.sh first")
  endif()
endforeach()
add_library(lw::expat STATIC IMPORTED GLOBAL)
set_target_properties(lw::expat PROPERTIES IMPORTED_LOCATION "${_p}/lib/libexpat.a"
  INTERFACE_INCLUDE_DIRECTORIES "${_p}/include" INTERFACE_COMPILE_DEFINITIONS XML_STATIC)
add_library(lw::jpeg STATIC IMPORTED GLOBAL)
set_target_properties(lw::jpeg PROPERTIES IMPORTED_LOCATION "${_p}/lib/libjpeg.a"
  INTERFACE_INCLUDE_DIRECTORIES "${_p}/include")
find_library(LW_ZLIB NAMES libz.a z PATHS /usr/i686-w64-mingw32/lib NO_DEFAULT_PATH REQUIRED)
add_library(lw::zlib STATIC IMPORTED GLOBAL)
set_target_properties(lw::zlib PROPERTIES IMPORTED_LOCATION "${LW_ZLIB}")
add_library(lw::png STATIC IMPORTED GLOBAL)
set_target_properties(lw::png PROPERTIES IMPORTED_LOCATION "${_p}/lib/libpng16.a"
  INTERFACE_INCLUDE_DIRECTORIES "${_p}/include" INTERFACE_LINK_LIBRARIES lw::zlib)
