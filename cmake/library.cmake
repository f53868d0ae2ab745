# libtavrix: the public C interface (include/tavrix/tavrix.h) with the codec behind it, as a
# static library (tavrix_static, alias tavrix::tavrix_static) and a shared one (tavrix_shared,
# alias tavrix::tavrix), both named libtavrix. The static library packs the objects of the
# codec's internal libraries as they are built for the program; the shared one compiles the
# same sources once more as position-independent code, with every symbol hidden but the
# interface's.

find_package(Threads REQUIRED)  # the encoder may write blocks on a second thread

set(TAVRIX_GENERATED_INCLUDE ${PROJECT_BINARY_DIR}/include)
configure_file(${PROJECT_SOURCE_DIR}/include/tavrix/tavrix_version.h.in
  ${TAVRIX_GENERATED_INCLUDE}/tavrix/tavrix_version.h @ONLY)

set(TAVRIX_API_SOURCE ${PROJECT_SOURCE_DIR}/core/compress/lumo/lumo/c_api.cpp
  ${PROJECT_SOURCE_DIR}/core/compress/lumo/lumo/c_api_pull.cpp)
set(TAVRIX_CODEC_TARGETS lumo lumo_lz lumo_huffman lumo_common)

function(tavrix_library_interface target)
  target_include_directories(${target}
    PUBLIC
      $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
      $<BUILD_INTERFACE:${TAVRIX_GENERATED_INCLUDE}>
      $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    PRIVATE ${PROJECT_SOURCE_DIR}/core/compress)
  target_link_libraries(${target} PRIVATE Threads::Threads)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME tavrix EXPORT_NAME ${ARGN})
  tavrix_target_defaults(${target})
endfunction()

# Static: the interface's object file and the codec's objects.
set(codec_objects)
foreach(lib IN LISTS TAVRIX_CODEC_TARGETS)
  list(APPEND codec_objects $<TARGET_OBJECTS:${lib}>)
endforeach()
add_library(tavrix_static STATIC ${TAVRIX_API_SOURCE} ${codec_objects})
tavrix_library_interface(tavrix_static tavrix_static)
add_library(tavrix::tavrix_static ALIAS tavrix_static)
tavrix_optimize_objects(tavrix_static)
# Linked into a program of another language (a C project that does not enable C++, so has no
# C++ linker to pick), the codec's objects still need the C++ runtime.
target_link_libraries(tavrix_static INTERFACE $<$<NOT:$<LINK_LANGUAGE:CXX>>:stdc++>)

# Shared: every source of the codec libraries, compiled for it.
set(codec_sources)
foreach(lib IN LISTS TAVRIX_CODEC_TARGETS)
  get_target_property(dir ${lib} SOURCE_DIR)
  get_target_property(sources ${lib} SOURCES)
  foreach(source IN LISTS sources)
    list(APPEND codec_sources ${dir}/${source})
  endforeach()
endforeach()
# (Also compiled, position-independent and static, for the Python module: python/CMakeLists.txt.)
set(TAVRIX_CODEC_SOURCES ${codec_sources})
add_library(tavrix_shared SHARED ${TAVRIX_API_SOURCE} ${codec_sources})
tavrix_library_interface(tavrix_shared tavrix)
add_library(tavrix::tavrix ALIAS tavrix_shared)
tavrix_optimize_objects(tavrix_shared)
tavrix_optimize_link(tavrix_shared)
set_target_properties(tavrix_shared PROPERTIES
  C_VISIBILITY_PRESET hidden
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})
target_compile_definitions(tavrix_shared PRIVATE TAVRIX_BUILDING_DLL)
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_resources.cmake)
  tavrix_windows_resources(tavrix_shared "tavrix compression library" VFT_DLL)
  # libtavrix.dll with its import library libtavrix.dll.a (for MinGW), carrying its own copy
  # of libgcc, libstdc++ and winpthread so that it needs nothing but the system's DLLs.
  # -static takes just the objects it needs from each; the whole winpthread archive would
  # also bring its own version resource, a second one beside the library's.
  target_link_options(tavrix_shared PRIVATE -static)
else()
  target_link_options(tavrix_shared PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/libtavrix.map)
  # Every symbol resolved at link time, except in sanitizer builds, whose runtime the
  # executable brings.
  if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    target_link_options(tavrix_shared PRIVATE -Wl,--no-undefined)
  endif()
  set_property(TARGET tavrix_shared APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/libtavrix.map)
endif()
