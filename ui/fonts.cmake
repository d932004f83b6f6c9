# Copies the two faces of the embedded pages, and their licences, out of the npm
# packages that scripts/setup installs, into the build tree under the names the
# pages load them by. Sets TAVRO_UI_FONTS_DIR and TAVRO_UI_FONT_FILES.

get_filename_component(_ui_npm ${CMAKE_CURRENT_LIST_DIR}/../node_modules/@fontsource-variable ABSOLUTE)
set(TAVRO_UI_FONTS_DIR ${CMAKE_BINARY_DIR}/generated/ui)
set(TAVRO_UI_FONT_FILES)

# source (under the package folder) and served name, in pairs
set(_ui_fonts
  manrope/files/manrope-latin-wght-normal.woff2 manrope-latin-wght-normal.woff2
  manrope/LICENSE OFL-Manrope.txt
  noto-sans-arabic/files/noto-sans-arabic-arabic-wght-normal.woff2 noto-sans-arabic-arabic-wght-normal.woff2
  noto-sans-arabic/LICENSE OFL-NotoSansArabic.txt)

file(MAKE_DIRECTORY ${TAVRO_UI_FONTS_DIR}/fonts)
list(LENGTH _ui_fonts _ui_count)
math(EXPR _ui_last "${_ui_count} - 1")
foreach(_i RANGE 0 ${_ui_last} 2)
  math(EXPR _j "${_i} + 1")
  list(GET _ui_fonts ${_i} _from)
  list(GET _ui_fonts ${_j} _to)
  set(_from ${_ui_npm}/${_from})
  if(NOT EXISTS ${_from})
    message(FATAL_ERROR
      "The page font file ${_from} is missing. Run `bash scripts/setup` (it installs the npm font "
      "packages into node_modules/) and configure again.")
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_from})
  file(COPY_FILE ${_from} ${TAVRO_UI_FONTS_DIR}/fonts/${_to} ONLY_IF_DIFFERENT)
  list(APPEND TAVRO_UI_FONT_FILES ${TAVRO_UI_FONTS_DIR}/fonts/${_to})
endforeach()
