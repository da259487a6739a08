# The libraries of the Windows build under the names the Linux build's packages give them.
# mingw-w64 has no Boost, spdlog, CLI11, SQLite or GoogleTest packages, so Debian's headers are
# used header-only through a folder that exposes just them (never all of /usr/include, whose
# glibc headers would shadow the Windows ones), SQLite is compiled from its amalgamation and
# GoogleTest from Debian's sources.
set(ostrel_win_headers ${CMAKE_BINARY_DIR}/third-party-headers)
file(MAKE_DIRECTORY ${ostrel_win_headers})
foreach(lib boost fmt spdlog CLI)
  file(CREATE_LINK /usr/include/${lib} ${ostrel_win_headers}/${lib} SYMBOLIC)
endforeach()

add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)
# A Beast translation unit has more sections than COFF's default limit.
add_compile_options(-Wa,-mbig-obj)
# One program file: no MinGW runtime DLL beside it.
add_link_options(-static)

# Boost.JSON and Boost.URL compiled once from their sources, like the header-only form.
add_library(ostrel_boost_sources STATIC ${CMAKE_SOURCE_DIR}/src/platform/windows/boost_sources.cpp)
target_include_directories(ostrel_boost_sources SYSTEM PUBLIC ${ostrel_win_headers})
target_link_libraries(ostrel_boost_sources PUBLIC ws2_32 mswsock bcrypt)
add_library(Boost::json ALIAS ostrel_boost_sources)
add_library(Boost::url ALIAS ostrel_boost_sources)
set(Boost_INCLUDE_DIRS ${ostrel_win_headers})

add_library(ostrel_spdlog INTERFACE)
target_include_directories(ostrel_spdlog SYSTEM INTERFACE ${ostrel_win_headers})
target_compile_definitions(ostrel_spdlog INTERFACE FMT_HEADER_ONLY SPDLOG_FMT_EXTERNAL)
add_library(spdlog::spdlog ALIAS ostrel_spdlog)

add_library(ostrel_cli11 INTERFACE)
target_include_directories(ostrel_cli11 SYSTEM INTERFACE ${ostrel_win_headers})
add_library(CLI11::CLI11 ALIAS ostrel_cli11)

# SQLite from the official amalgamation (scripts/fetch-sqlite-amalgamation.sh).
set(OSTREL_SQLITE_AMALGAMATION ${CMAKE_SOURCE_DIR}/build/windows-deps/sqlite
    CACHE PATH "Folder holding sqlite3.c and sqlite3.h")
if(NOT EXISTS ${OSTREL_SQLITE_AMALGAMATION}/sqlite3.c)
  message(FATAL_ERROR "SQLite's amalgamation is missing: run scripts/fetch-sqlite-amalgamation.sh "
                      "${OSTREL_SQLITE_AMALGAMATION} (make windows does)")
endif()
enable_language(C)
add_library(ostrel_sqlite3 STATIC ${OSTREL_SQLITE_AMALGAMATION}/sqlite3.c)
target_include_directories(ostrel_sqlite3 SYSTEM PUBLIC ${OSTREL_SQLITE_AMALGAMATION})
target_compile_definitions(ostrel_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_DQS=0 SQLITE_OMIT_LOAD_EXTENSION)
set_source_files_properties(${OSTREL_SQLITE_AMALGAMATION}/sqlite3.c PROPERTIES COMPILE_OPTIONS "-w")
add_library(SQLite::SQLite3 ALIAS ostrel_sqlite3)

if(OSTREL_BUILD_TESTS)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Its CMake project names its targets GTest::gtest, GTest::gtest_main and GTest::gmock.
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
