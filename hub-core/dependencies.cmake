# The libraries the hub core uses, found once per project (the main build and
# the fuzz build under fuzz/), and how a library of its sources links them.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(Freetype REQUIRED)
find_package(PNG REQUIRED)
find_package(Cups REQUIRED)
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
pkg_check_modules(ICU_I18N REQUIRED IMPORTED_TARGET icu-i18n)
pkg_check_modules(AVAHI REQUIRED IMPORTED_TARGET avahi-client)

function(tavro_hub_core_usage target)
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/..)
  target_compile_definitions(${target} PUBLIC
    BOOST_ASIO_NO_DEPRECATED
    BOOST_BEAST_USE_STD_STRING_VIEW
    SPDLOG_FMT_EXTERNAL)
  target_link_libraries(${target} PUBLIC
    Threads::Threads
    Boost::headers
    OpenSSL::SSL OpenSSL::Crypto
    SQLite::SQLite3
    fmt::fmt
    spdlog::spdlog
    Freetype::Freetype
    PNG::PNG
    Cups::Cups
    PkgConfig::HARFBUZZ
    PkgConfig::ICU_UC PkgConfig::ICU_I18N
    PkgConfig::AVAHI)
endfunction()
