# The SQLite engine the libraries, the tool and the tests link, as logdb::sqlite.
#   LOGDB_SQLITE=bundled    (default) SQLite3 Multiple Ciphers from a checksummed amalgamation, built here
#                           as a static library with hidden symbols; LOGDB_SQLITE_AMALGAMATION names the
#                           folder with sqlite3.c and sqlite3.h, or scripts/fetch-sqlite.sh provides it.
#   LOGDB_SQLITE=sqlcipher  Debian's SQLCipher, through pkg-config (Linux only).
#   LOGDB_SQLITE=system     the system's plain SQLite: no encryption (a set key fails the open).

set(LOGDB_SQLITE bundled CACHE STRING "SQLite engine: bundled, sqlcipher or system")
set_property(CACHE LOGDB_SQLITE PROPERTY STRINGS bundled sqlcipher system)
set(LOGDB_SQLITE_AMALGAMATION "" CACHE PATH "Folder holding sqlite3.c and sqlite3.h of the bundled engine")

# The exact bytes the bundled engine is built from, pinned in one file that scripts/fetch-sqlite.sh
# reads too.
set(LOGDB_SQLITE_PIN_FILE ${PROJECT_SOURCE_DIR}/platform/sqlite3mc/engine.pin)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LOGDB_SQLITE_PIN_FILE})
file(STRINGS ${LOGDB_SQLITE_PIN_FILE} pin_lines REGEX "^[a-z0-9_]+=")
foreach(line IN LISTS pin_lines)
  string(REGEX MATCH "^([a-z0-9_]+)=(.*)$" _ "${line}")
  set(LOGDB_SQLITE_PIN_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
set(LOGDB_SQLITE_C_SHA256 ${LOGDB_SQLITE_PIN_sqlite3_c_sha256})
set(LOGDB_SQLITE_H_SHA256 ${LOGDB_SQLITE_PIN_sqlite3_h_sha256})
if(NOT LOGDB_SQLITE_C_SHA256 OR NOT LOGDB_SQLITE_H_SHA256)
  message(FATAL_ERROR "${LOGDB_SQLITE_PIN_FILE} must name sqlite3_c_sha256 and sqlite3_h_sha256")
endif()

set(LOGDB_SQLITE_HAS_CODEC OFF)
add_library(logdb_sqlite INTERFACE)
add_library(logdb::sqlite ALIAS logdb_sqlite)

if(WIN32 AND NOT LOGDB_SQLITE STREQUAL "bundled")
  message(FATAL_ERROR "Windows builds carry the bundled engine (LOGDB_SQLITE=bundled)")
endif()

if(LOGDB_SQLITE STREQUAL "bundled")
  if(NOT LOGDB_SQLITE_AMALGAMATION)
    execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fetch-sqlite.sh
                    OUTPUT_VARIABLE fetched OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "Fetching the SQLite amalgamation failed; give -DLOGDB_SQLITE_AMALGAMATION=<dir> "
                          "or -DLOGDB_SQLITE=sqlcipher")
    endif()
    set(LOGDB_SQLITE_AMALGAMATION "${fetched}" CACHE PATH "Folder holding sqlite3.c and sqlite3.h of the bundled engine" FORCE)
  endif()
  foreach(part c h)
    set(file "${LOGDB_SQLITE_AMALGAMATION}/sqlite3.${part}")
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "${file} is missing")
    endif()
    file(SHA256 "${file}" got)
    string(TOUPPER "${part}" PART)
    if(NOT got STREQUAL LOGDB_SQLITE_${PART}_SHA256)
      message(FATAL_ERROR "${file} has SHA-256 ${got}, expected ${LOGDB_SQLITE_${PART}_SHA256}")
    endif()
  endforeach()
  # Only the two files are used, from a folder of their own, so nothing else beside them is found.
  set(amalgamation_dir ${CMAKE_BINARY_DIR}/sqlite3mc)
  configure_file(${LOGDB_SQLITE_AMALGAMATION}/sqlite3.h ${amalgamation_dir}/sqlite3.h COPYONLY)
  # Our patches of the engine (platform/sqlite3mc/patches, in the order of their names), applied to a
  # copy of the checked sources; each must apply without fuzz, and a failure names the patch.
  find_program(LOGDB_PATCH patch REQUIRED)
  file(GLOB engine_patches ${PROJECT_SOURCE_DIR}/platform/sqlite3mc/patches/*.patch)
  list(SORT engine_patches)
  set(patched_dir ${CMAKE_BINARY_DIR}/sqlite3mc-patched)
  file(REMOVE_RECURSE ${patched_dir})
  file(MAKE_DIRECTORY ${patched_dir})
  configure_file(${LOGDB_SQLITE_AMALGAMATION}/sqlite3.c ${patched_dir}/sqlite3.c COPYONLY)
  foreach(engine_patch IN LISTS engine_patches)
    get_filename_component(patch_name ${engine_patch} NAME)
    execute_process(COMMAND ${LOGDB_PATCH} --batch --forward --fuzz=0 --no-backup-if-mismatch -p1
                            -d ${patched_dir} -i ${engine_patch}
                    OUTPUT_VARIABLE patch_out ERROR_VARIABLE patch_out RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "The engine patch ${patch_name} does not apply to ${LOGDB_SQLITE_AMALGAMATION}/sqlite3.c:\n${patch_out}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${engine_patch})
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/platform/sqlite3mc/sha1_transform.inc ${amalgamation_dir}/sha1_transform.inc COPYONLY)
  file(READ ${patched_dir}/sqlite3.c source)
  # The engine's SHA-1 code as it is compiled, for the known-answer test of both block functions.
  string(FIND "${source}" "/*** Begin of #include \"sha1.h\" ***/" sha1_begin)
  set(sha1_last "memset(finalcount, 0, 8);    /* SWR */\n}\n")
  string(FIND "${source}" "${sha1_last}" sha1_end)
  if(sha1_begin LESS 0 OR sha1_end LESS sha1_begin)
    message(FATAL_ERROR "The SHA-1 code of sqlite3.c was not found")
  endif()
  string(LENGTH "${sha1_last}" sha1_last_length)
  math(EXPR sha1_length "${sha1_end} + ${sha1_last_length} - ${sha1_begin}")
  string(SUBSTRING "${source}" ${sha1_begin} ${sha1_length} sha1_source)
  file(WRITE ${amalgamation_dir}/sha1_section.c.new "${sha1_source}")
  configure_file(${amalgamation_dir}/sha1_section.c.new ${amalgamation_dir}/sha1_section.c COPYONLY)
  set(LOGDB_SQLITE_SHA1_SECTION ${amalgamation_dir}/sha1_section.c)
  unset(sha1_source)
  unset(source)
  # Copied only when it changed, so a new configure does not rebuild the engine.
  configure_file(${patched_dir}/sqlite3.c ${amalgamation_dir}/sqlite3.c COPYONLY)

  add_library(logdb_sqlite3mc STATIC ${amalgamation_dir}/sqlite3.c)
  target_include_directories(logdb_sqlite3mc SYSTEM PUBLIC ${amalgamation_dir})
  target_compile_definitions(logdb_sqlite3mc
    PRIVATE
      SQLITE_THREADSAFE=1              # serialized: the worker and the host's threads share a connection
      SQLITE_DQS=0                     # a misspelt column is an error, never a string
      SQLITE_OMIT_LOAD_EXTENSION       # no code from outside the process
      SQLITE_DEFAULT_MEMSTATUS=0       # no global lock around every allocation
      SQLITE_OMIT_DEPRECATED
      SQLITE_OMIT_SHARED_CACHE
      SQLITE_USE_URI=0                 # a path is a path
      SQLITE_LIKE_DOESNT_MATCH_BLOBS
      SQLITE_ENABLE_API_ARMOR          # a misuse returns SQLITE_MISUSE instead of crashing
      SQLITE_MAX_MMAP_SIZE=0           # an I/O error stays an error code, never a signal
      SQLITE_DEFAULT_FILE_PERMISSIONS=0600   # a log store is read by its owner
      # Freed space is zeroed, so a pruned entry does not linger in free pages of a plain store (as
      # SQLCipher always does). The option counts by being defined: "=0" would turn it on as well.
      SQLITE_SECURE_DELETE
      SQLITE_TEMP_STORE=2              # sorting spills to memory, not to a temporary file
      # 16 MiB of page cache (SQLite's default is 2 MiB): a store of up to about 130000 entries
      # stays in memory between calls, so paging, counting and listing the same range again read
      # no page from the file; in a keyed store each page read costs its HMAC-SHA1 check and AES
      # decryption. The cache grows as pages are read (SQLite's default initial block of 20
      # pages): a larger SQLITE_DEFAULT_PCACHE_INITSZ would make the first scan after the open
      # faster but every connection 16 MiB resident from its first read, and SQLite gives that
      # block back only when the connection closes.
      SQLITE_DEFAULT_CACHE_SIZE=-16384
      $<$<NOT:$<BOOL:${WIN32}>>:HAVE_USLEEP=1>
      $<$<NOT:$<BOOL:${WIN32}>>:HAVE_FDATASYNC=1>
      $<$<NOT:$<BOOL:${WIN32}>>:HAVE_LOCALTIME_R=1>)
  if(NOT MSVC)
    target_compile_options(logdb_sqlite3mc PRIVATE -w)   # not our code: its warnings are its maintainers'
  endif()
  # The engine is the biggest object of every build: the presets compile it without debug info
  # ("-g0"), and the sanitizer builds optimised ("-O1"), which the sanitizers check as well, so the
  # suite does not run an unoptimised engine. Empty: the build type's flags alone.
  set(LOGDB_ENGINE_COMPILE_OPTIONS "" CACHE STRING "Further compile options of the bundled engine's object alone")
  target_compile_options(logdb_sqlite3mc PRIVATE ${LOGDB_ENGINE_COMPILE_OPTIONS})
  set_target_properties(logdb_sqlite3mc PROPERTIES POSITION_INDEPENDENT_CODE ON C_VISIBILITY_PRESET hidden)
  find_package(Threads REQUIRED)
  target_link_libraries(logdb_sqlite3mc PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
  if(NOT WIN32)
    target_link_libraries(logdb_sqlite3mc PUBLIC m)
  endif()
  if(COMMAND logdb_enable_sanitizers)
    logdb_enable_sanitizers(logdb_sqlite3mc)
  endif()
  target_link_libraries(logdb_sqlite INTERFACE logdb_sqlite3mc)
  target_compile_definitions(logdb_sqlite INTERFACE LOGDB_SQLITE3MC LOGDB_HAS_CODEC)
  set(LOGDB_SQLITE_HAS_CODEC ON)
elseif(LOGDB_SQLITE STREQUAL "sqlcipher")
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SQLCIPHER REQUIRED IMPORTED_TARGET sqlcipher)
  target_link_libraries(logdb_sqlite INTERFACE PkgConfig::SQLCIPHER)
  # SQLCipher's header declares sqlite3_key only with SQLITE_HAS_CODEC.
  target_compile_definitions(logdb_sqlite INTERFACE SQLITE_HAS_CODEC LOGDB_HAS_CODEC)
  set(LOGDB_SQLITE_HAS_CODEC ON)
elseif(LOGDB_SQLITE STREQUAL "system")
  find_package(SQLite3 REQUIRED)
  target_link_libraries(logdb_sqlite INTERFACE SQLite::SQLite3)
else()
  message(FATAL_ERROR "LOGDB_SQLITE must be bundled, sqlcipher or system, not '${LOGDB_SQLITE}'")
endif()
message(STATUS "SQLite engine: ${LOGDB_SQLITE}")
