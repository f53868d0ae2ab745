# Windows resources: the version resource that Explorer shows under Properties, Details, for
# tavrix.exe and libtavrix.dll, and the program's application manifest (src/tavrix.exe.manifest).
# The version comes from project(VERSION), the copyright and license from LICENSE: nothing is
# written twice. windres compiles each into an object that is linked into its target (a
# custom command rather than CMake's RC language, which would hand windres the targets' C++
# warning flags).

# The first two lines of LICENSE: its name ("MIT License") and the copyright line.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE tavrix_license_lines LIMIT_COUNT 3)
list(FILTER tavrix_license_lines EXCLUDE REGEX "^$")
list(GET tavrix_license_lines 0 tavrix_license_name)
list(GET tavrix_license_lines 1 tavrix_copyright)
set(TAVRIX_RC_COPYRIGHT "${tavrix_copyright}; ${tavrix_license_name}")
string(REGEX REPLACE "^Copyright \\([cC]\\) [0-9, -]+ " "" TAVRIX_RC_COMPANY "${tavrix_copyright}")

# tavrix_windows_resources(<target> <description> <VFT_APP|VFT_DLL> [MANIFEST <file>])
function(tavrix_windows_resources target description filetype)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "MANIFEST" "")
  set(TAVRIX_RC_DESCRIPTION "${description}")
  set(TAVRIX_RC_FILETYPE ${filetype})
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(TAVRIX_RC_INTERNAL_NAME ${name})
  if(filetype STREQUAL "VFT_DLL")
    set(TAVRIX_RC_FILE_NAME ${CMAKE_SHARED_LIBRARY_PREFIX}${name}${CMAKE_SHARED_LIBRARY_SUFFIX})
  else()
    set(TAVRIX_RC_FILE_NAME ${name}${CMAKE_EXECUTABLE_SUFFIX})
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  set(depends)
  set(TAVRIX_RC_MANIFEST "")
  if(arg_MANIFEST)
    configure_file(${arg_MANIFEST} ${dir}/app.manifest @ONLY)
    # Resource type 24 (RT_MANIFEST), id 1: the manifest the loader reads for an executable.
    set(TAVRIX_RC_MANIFEST "1 24 \"app.manifest\"")
    list(APPEND depends ${dir}/app.manifest)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows_version.rc.in ${dir}/version.rc @ONLY)
  add_custom_command(OUTPUT ${dir}/version.res.obj
    COMMAND ${CMAKE_RC_COMPILER} -O coff -i version.rc -o version.res.obj
    WORKING_DIRECTORY ${dir}
    DEPENDS ${dir}/version.rc ${depends}
    VERBATIM)
  target_sources(${target} PRIVATE ${dir}/version.res.obj)
endfunction()
