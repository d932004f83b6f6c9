# Compiles the two printed faces of IBM Plex Sans Arabic into the hub core as
# byte arrays, and puts their licence beside the program. The faces come from
# the npm package that scripts/setup installs; nothing else is fetched.

# Found from this file, so that the fuzz build (a project of its own) finds it too.
get_filename_component(_plex_dir ${CMAKE_CURRENT_LIST_DIR}/../../node_modules/@ibm/plex-sans-arabic ABSOLUTE)
set(_plex_faces Medium Bold)
set(_plex_license ${_plex_dir}/LICENSE.txt)

foreach(_face IN LISTS _plex_faces)
  set(_font ${_plex_dir}/fonts/complete/woff2/IBMPlexSansArabic-${_face}.woff2)
  if(NOT EXISTS ${_font})
    message(FATAL_ERROR
      "The printed font ${_font} is missing. Run `bash scripts/setup` (it installs the npm font "
      "packages into node_modules/) and configure again.")
  endif()
endforeach()
if(NOT EXISTS ${_plex_license})
  message(FATAL_ERROR "The font licence ${_plex_license} is missing. Run `bash scripts/setup`.")
endif()

set(_plex_out_dir ${CMAKE_BINARY_DIR}/generated/hub-core/print)
set(_plex_out ${_plex_out_dir}/embedded_fonts_data.cpp)

set(_plex_text "// Generated at configure time from node_modules/@ibm/plex-sans-arabic; do not edit.\n")
string(APPEND _plex_text "#include \"hub-core/print/embedded_fonts.hpp\"\n\nnamespace hub_core::print {\nnamespace {\n\n")
foreach(_face IN LISTS _plex_faces)
  set(_font ${_plex_dir}/fonts/complete/woff2/IBMPlexSansArabic-${_face}.woff2)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_font})
  file(READ ${_font} _hex HEX)
  string(LENGTH "${_hex}" _hex_len)
  math(EXPR _size "${_hex_len} / 2")
  # 24 bytes to a line keeps the generated file readable in a diff tool.
  string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])" "\\1\n" _hex "${_hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _hex "${_hex}")
  string(APPEND _plex_text "constexpr unsigned char k${_face}[${_size}] = {\n${_hex}\n};\n\n")
endforeach()
string(APPEND _plex_text "}  // namespace\n\n")
string(APPEND _plex_text "std::span<const unsigned char> plex_sans_arabic_medium() { return kMedium; }\n")
string(APPEND _plex_text "std::span<const unsigned char> plex_sans_arabic_bold() { return kBold; }\n\n")
string(APPEND _plex_text "}  // namespace hub_core::print\n")

# Rewrite only on change so a re-configure does not rebuild the library.
file(CONFIGURE OUTPUT ${_plex_out} CONTENT "${_plex_text}" @ONLY)
list(APPEND HUB_CORE_GENERATED_SOURCES ${_plex_out})

# The OFL asks that the licence travel with the fonts: into the build tree
# next to the programs, and into the install next to the program.
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_plex_license})
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/licenses)
file(COPY_FILE ${_plex_license} ${CMAKE_BINARY_DIR}/licenses/IBM-Plex-Sans-Arabic-OFL.txt ONLY_IF_DIFFERENT)
include(GNUInstallDirs)
install(FILES ${_plex_license} DESTINATION ${CMAKE_INSTALL_BINDIR}/licenses RENAME IBM-Plex-Sans-Arabic-OFL.txt)
