# Version resources (and logdb.exe's application manifest) of the binaries a Windows release ships,
# compiled with the toolchain's resource compiler (MinGW's windres). Elsewhere the function does
# nothing, so the Linux build needs no resource compiler.
if(WIN32)
  enable_language(RC)
endif()

# logdb_add_version_resource(target DESCRIPTION text [MANIFEST file])
#   Gives the target's DLL or EXE a version resource with the project's version, the product name
#   "logdb" and DESCRIPTION as its file description; MANIFEST (a template with @PROJECT_VERSION@ and
#   @LOGDB_RC_DESCRIPTION@) is embedded as the program's application manifest (resource 1).
function(logdb_add_version_resource target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION;MANIFEST" "")
  if(NOT arg_DESCRIPTION)
    message(FATAL_ERROR "logdb_add_version_resource(${target}): DESCRIPTION is missing")
  endif()
  get_target_property(type ${target} TYPE)
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  get_target_property(prefix ${target} PREFIX)
  if(type STREQUAL "EXECUTABLE")
    set(LOGDB_RC_FILE_TYPE VFT_APP)
    set(LOGDB_RC_FILE_NAME "${output_name}${CMAKE_EXECUTABLE_SUFFIX}")
  elseif(type STREQUAL "SHARED_LIBRARY")
    set(LOGDB_RC_FILE_TYPE VFT_DLL)
    if(prefix MATCHES "-NOTFOUND$")  # no PREFIX of its own: the platform's
      set(prefix ${CMAKE_SHARED_LIBRARY_PREFIX})
    endif()
    set(LOGDB_RC_FILE_NAME "${prefix}${output_name}${CMAKE_SHARED_LIBRARY_SUFFIX}")
  else()
    message(FATAL_ERROR "logdb_add_version_resource(${target}): a ${type} has no version resource")
  endif()
  set(LOGDB_RC_DESCRIPTION "${arg_DESCRIPTION}")
  get_filename_component(LOGDB_RC_INTERNAL_NAME ${LOGDB_RC_FILE_NAME} NAME_WE)
  set(resource_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  set(LOGDB_RC_MANIFEST "")
  if(arg_MANIFEST)
    configure_file(${arg_MANIFEST} ${resource_dir}/${LOGDB_RC_FILE_NAME}.manifest @ONLY)
    # 1 is CREATEPROCESS_MANIFEST_RESOURCE_ID, 24 is RT_MANIFEST.
    set(LOGDB_RC_MANIFEST "1 24 \"${resource_dir}/${LOGDB_RC_FILE_NAME}.manifest\"")
    set_property(SOURCE ${resource_dir}/${target}.rc APPEND PROPERTY OBJECT_DEPENDS
      ${resource_dir}/${LOGDB_RC_FILE_NAME}.manifest)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in ${resource_dir}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${resource_dir}/${target}.rc)
endfunction()

# logdb_add_utf8_code_page(target)
#   Embeds an application manifest that declares UTF-8 as the program's active code page (resource 1),
#   so that its narrow calls (the A functions, fopen, std::fstream, the C runtime's argv) take and give
#   UTF-8 and reach every folder name, as the wide calls do. For the test programs, which reach stores
#   and folders through narrow paths; logdb.exe has its own manifest (logdb_add_version_resource).
#   Elsewhere the function does nothing.
function(logdb_add_utf8_code_page target)
  if(NOT WIN32)
    return()
  endif()
  set(resource_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  set(manifest ${PROJECT_SOURCE_DIR}/packaging/windows/utf8-code-page.manifest)
  file(WRITE ${resource_dir}/${target}_utf8.rc.in
    "// UTF-8 as the active code page of ${target} (cmake/LogdbWindowsResources.cmake).\n"
    "// 1 is CREATEPROCESS_MANIFEST_RESOURCE_ID, 24 is RT_MANIFEST.\n"
    "1 24 \"${manifest}\"\n")
  configure_file(${resource_dir}/${target}_utf8.rc.in ${resource_dir}/${target}_utf8.rc COPYONLY)
  set_property(SOURCE ${resource_dir}/${target}_utf8.rc APPEND PROPERTY OBJECT_DEPENDS ${manifest})
  target_sources(${target} PRIVATE ${resource_dir}/${target}_utf8.rc)
endfunction()

# logdb_add_utf8_code_page_to_executables(dir)
#   logdb_add_utf8_code_page() for every executable target made in dir and the folders below it
#   (those of other projects added from there, such as GoogleTest's sources, are left as they are),
#   but for a program whose property LOGDB_SYSTEM_CODE_PAGE is true: it runs in the system's ANSI code
#   page, as a host without the manifest does.
function(logdb_add_utf8_code_page_to_executables dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(imported ${target} IMPORTED)
    get_target_property(system_code_page ${target} LOGDB_SYSTEM_CODE_PAGE)
    if(type STREQUAL "EXECUTABLE" AND NOT imported AND NOT system_code_page)
      logdb_add_utf8_code_page(${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    string(FIND "${subdir}/" "${dir}/" at)
    if(at EQUAL 0)
      logdb_add_utf8_code_page_to_executables(${subdir})
    endif()
  endforeach()
endfunction()
