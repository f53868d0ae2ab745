# How the codec is built for speed: link-time optimisation and profile-guided optimisation
# (bench/README.md, "Round four" has the measurements behind every choice here).
#
# Both apply only to Release builds made with GCC (the native build and MinGW-w64); sanitizer,
# fuzz and Debug builds (other build types) never see them.
#
# LTO: the codec's objects (the libraries lumo, lumo_lz, lumo_huffman, lumo_common and the
# C interface) are compiled with -flto -ffat-lto-objects: each object carries GCC's
# intermediate code beside ordinary machine code. The programs that ship or time the codec
# (tavrix, libtavrix's shared library, tavrix_bench) link with -flto and are optimised across
# the container, LZ and Huffman layers; everything else (the tests, the examples, any outside
# program using the installed libtavrix.a, built by any compiler or GCC version) links the
# machine code and never runs the link-time optimiser. So libtavrix.a stays an ordinary
# archive and the test builds do not pay an LTO link per test program.
#
# PGO: TAVRIX_PGO=GENERATE builds the codec instrumented (-fprofile-generate, with atomic
# counter updates since the encoder writes blocks on a second thread); running it writes the
# profile into TAVRIX_PGO_DIR. TAVRIX_PGO=USE compiles the codec with that profile. Profile
# file names are taken relative to the build folder (-fprofile-prefix-path), so the profile of
# one build folder serves another built from the same sources. scripts/pgo-build.sh does the
# whole sequence with the training inputs in tests/data/corpus. Without TAVRIX_PGO (the
# default) no profile is needed or read.

option(TAVRIX_LTO "Link-time optimisation of the codec in Release builds (GCC only)" ON)
set(TAVRIX_PGO "" CACHE STRING
  "Profile-guided optimisation of the codec in Release builds (GCC only): empty, GENERATE or USE")
set_property(CACHE TAVRIX_PGO PROPERTY STRINGS "" GENERATE USE)
set(TAVRIX_PGO_DIR "${PROJECT_BINARY_DIR}/pgo-profile" CACHE PATH
  "Folder of the profile that TAVRIX_PGO=GENERATE writes and TAVRIX_PGO=USE reads")

set(tavrix_optimize_ok OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
    AND NOT "${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}" MATCHES "-fsanitize|--coverage|-fprofile")
  set(tavrix_optimize_ok ON)
endif()

set(TAVRIX_OPT_COMPILE)  # compile options of the codec's objects
set(TAVRIX_OPT_LINK)     # link options of the programs built from them
if(tavrix_optimize_ok AND TAVRIX_LTO)
  list(APPEND TAVRIX_OPT_COMPILE -flto=auto -ffat-lto-objects)
  list(APPEND TAVRIX_OPT_LINK -flto=auto)
endif()
string(TOUPPER "${TAVRIX_PGO}" tavrix_pgo)
if(tavrix_pgo AND NOT tavrix_optimize_ok)
  message(WARNING "TAVRIX_PGO=${TAVRIX_PGO} needs GCC without sanitizers or coverage; ignored")
elseif(tavrix_pgo STREQUAL "GENERATE")
  set(pgo -fprofile-generate=${TAVRIX_PGO_DIR} -fprofile-update=atomic
    -fprofile-prefix-path=${PROJECT_BINARY_DIR})
  list(APPEND TAVRIX_OPT_COMPILE ${pgo})
  # Every program linking an instrumented object needs the profiling runtime.
  add_link_options("$<$<CONFIG:Release>:${pgo}>")
elseif(tavrix_pgo STREQUAL "USE")
  if(NOT EXISTS "${TAVRIX_PGO_DIR}/profile.stamp")
    message(FATAL_ERROR "TAVRIX_PGO=USE: no profile in ${TAVRIX_PGO_DIR} (scripts/pgo-build.sh makes one)")
  endif()
  set(TAVRIX_PGO_STAMP "${TAVRIX_PGO_DIR}/profile.stamp")
  # A source the training did not run (or a profile older than an edit) falls back to the
  # ordinary optimisation of that file, without a warning per file.
  list(APPEND TAVRIX_OPT_COMPILE -fprofile-use=${TAVRIX_PGO_DIR} -fprofile-prefix-path=${PROJECT_BINARY_DIR}
    -fprofile-partial-training -Wno-missing-profile -Wno-coverage-mismatch)
elseif(tavrix_pgo)
  message(FATAL_ERROR "TAVRIX_PGO must be empty, GENERATE or USE, not ${TAVRIX_PGO}")
endif()

# The codec's objects (compiled once, shared by the static library and the programs).
function(tavrix_optimize_objects target)
  if(TAVRIX_OPT_COMPILE)
    target_compile_options(${target} PRIVATE "$<$<CONFIG:Release>:${TAVRIX_OPT_COMPILE}>")
  endif()
  if(TAVRIX_PGO_STAMP)
    # A new profile (the training writes the stamp last) recompiles the objects.
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      if(NOT source MATCHES "^\\$<")
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir})
        set_property(SOURCE ${source} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS ${TAVRIX_PGO_STAMP})
      endif()
    endforeach()
  endif()
endfunction()

# A program or shared library that should get the link-time optimisation (and, when
# instrumented, the profiling runtime).
function(tavrix_optimize_link target)
  if(TAVRIX_OPT_LINK)
    target_link_options(${target} PRIVATE "$<$<CONFIG:Release>:${TAVRIX_OPT_LINK}>")
  endif()
endfunction()
