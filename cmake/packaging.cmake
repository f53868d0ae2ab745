# Installation and the release packages. `cmake --install` puts in place:
#   program  the tavrix executable, its man page and bash completion, README, LICENSE and the
#            format description;
#   runtime  the shared library (libtavrix.so.N; on Windows libtavrix.dll beside tavrix.exe);
#   dev      the headers, the static library, the shared library's link name or import
#            library, tavrix.pc and the CMake package (find_package(tavrix)).
# CPack packs them: one zip from the Windows (MinGW) build, and from the native build three
# Debian packages, one per component (tavrix, libtavrix0, libtavrix-dev). No test or
# benchmark is installed, nor anything of GoogleTest (see INSTALL_GTEST).

include(CMakePackageConfigHelpers)
if(WIN32)
  # The zip unpacks to one folder with tavrix.exe and libtavrix.dll next to the README and
  # license, and include/ and lib/ for building against the library.
  set(TAVRIX_INSTALL_BINDIR .)
  set(TAVRIX_INSTALL_DOCDIR .)
else()
  # bin/ and share/doc/tavrix/
  set(TAVRIX_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(TAVRIX_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
endif()
set(TAVRIX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/tavrix)

install(TARGETS tavrix RUNTIME DESTINATION ${TAVRIX_INSTALL_BINDIR} COMPONENT program)
install(FILES README.md LICENSE DESTINATION ${TAVRIX_INSTALL_DOCDIR} COMPONENT program)
# The format description keeps its folder, so the README's links to it still resolve.
# Checked at configure time (install(... OPTIONAL) would leave an empty docs/ folder);
# scripts/package.sh configures before it packs.
if(EXISTS ${PROJECT_SOURCE_DIR}/docs/format.md)
  install(FILES docs/format.md DESTINATION ${TAVRIX_INSTALL_DOCDIR}/docs COMPONENT program)
endif()
if(NOT WIN32)
  # The man page, compressed as Debian keeps them, and the bash completion.
  set(TAVRIX_MAN_GZ ${PROJECT_BINARY_DIR}/tavrix.1.gz)
  add_custom_command(OUTPUT ${TAVRIX_MAN_GZ}
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/docs/tavrix.1 > ${TAVRIX_MAN_GZ}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/tavrix.1 VERBATIM)
  add_custom_target(tavrix_man ALL DEPENDS ${TAVRIX_MAN_GZ})
  install(FILES ${TAVRIX_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
  install(FILES docs/tavrix.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME tavrix COMPONENT program)
  # Every Debian package carries the license in its own doc folder.
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libtavrix${PROJECT_VERSION_MAJOR} COMPONENT runtime)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libtavrix-dev COMPONENT dev)
endif()

# What `cmake --install` needs built, as one target: after the quick start (which builds the
# program alone), `cmake --build build/release --target installable` builds the rest of it.
add_custom_target(installable)
add_dependencies(installable tavrix tavrix_shared tavrix_static)
if(NOT WIN32)
  add_dependencies(installable tavrix_man)
endif()

install(TARGETS tavrix_shared tavrix_static EXPORT tavrixTargets
  RUNTIME DESTINATION ${TAVRIX_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES include/tavrix/tavrix.h include/tavrix/tavrix.hpp ${TAVRIX_GENERATED_INCLUDE}/tavrix/tavrix_version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tavrix COMPONENT dev)

# tavrix.pc names the prefix it is installed under, which is known only when installing
# (cmake --install --prefix, or /usr in the Debian packages). In the Windows zip, which
# unpacks anywhere, it finds the prefix from its own place instead.
if(WIN32)
  file(RELATIVE_PATH TAVRIX_PC_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" TAVRIX_PC_PREFIX "\${pcfiledir}/${TAVRIX_PC_PREFIX}")
  configure_file(cmake/tavrix.pc.in ${PROJECT_BINARY_DIR}/tavrix.pc @ONLY)
else()
  install(CODE "
    set(TAVRIX_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(PROJECT_VERSION ${PROJECT_VERSION})
    set(CMAKE_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
    set(CMAKE_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/tavrix.pc.in ${PROJECT_BINARY_DIR}/tavrix.pc @ONLY)"
    COMPONENT dev)
endif()
install(FILES ${PROJECT_BINARY_DIR}/tavrix.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

install(EXPORT tavrixTargets NAMESPACE tavrix:: DESTINATION ${TAVRIX_INSTALL_CMAKEDIR} COMPONENT dev)
configure_package_config_file(cmake/tavrixConfig.cmake.in ${PROJECT_BINARY_DIR}/tavrixConfig.cmake
  INSTALL_DESTINATION ${TAVRIX_INSTALL_CMAKEDIR})
# 0.x: a new minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tavrixConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tavrixConfig.cmake ${PROJECT_BINARY_DIR}/tavrixConfigVersion.cmake
  DESTINATION ${TAVRIX_INSTALL_CMAKEDIR} COMPONENT dev)

set(CPACK_PACKAGE_NAME tavrix)
set(CPACK_PACKAGE_VENDOR "The tavrix developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file compressor with its own LZ and Huffman stream format")
# Lines of at most 80 columns, as Debian's package lists show them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "tavrix compresses and decompresses files with an LZ coder whose matches are"
  "named by their place among the recent positions of a two-byte context, and"
  "per-block canonical Huffman codes, in a stream format of its own. It can also"
  "combine a compressed file with a password (a repeating XOR: not secure"
  "encryption).")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
# The packed executable without its symbol table (about half the size).
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # tavrix-<version>-win64.zip, holding the folder tavrix-<version>-win64/.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  # One package per component, installing under /usr: tavrix_<version>_<arch>.deb (the
  # program, which carries the codec itself and, linked statically, its runtime: no Depends;
  # see TAVRIX_STATIC_EXE in src/CMakeLists.txt), libtavrix<N>_... (the shared library) and
  # libtavrix-dev_... (headers, static library, pkg-config and CMake files).
  set(TAVRIX_PACKAGE_MAINTAINER "The tavrix developers"
    CACHE STRING "Maintainer field of the Debian package")
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL program runtime dev)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVRIX_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends is computed by dpkg-shlibdeps (package dpkg-dev) from the libraries each package's
  # files link, not listed by hand (empty for the static program).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(TAVRIX_RUNTIME_PACKAGE libtavrix${PROJECT_VERSION_MAJOR})

  set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME tavrix)
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION utils)
  # Each package's description starts with its own summary line (CPack would put the one
  # shared summary in front of each).
  set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${TAVRIX_RUNTIME_PACKAGE})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  # The shlibs file for packages that link it (the ldconfig calls come with the library).
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  string(JOIN "\n" CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "tavrix compression library (shared library)"
    "libtavrix compresses and decompresses tavrix (.tvx) streams: streaming in both"
    "directions with bounded memory, and whole buffers. This package holds the shared"
    "library.")

  set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtavrix-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${TAVRIX_RUNTIME_PACKAGE} (= ${PROJECT_VERSION})")
  if(TAVRIX_BUILD_PYTHON)
    # python3-tavrix: the Python module (python/CMakeLists.txt), its extension linked to its own
    # static copy of the codec, so it needs no libtavrix package. The extension's file name
    # carries the ABI of the Python it was built for: that minor version of python3 only.
    list(APPEND CPACK_COMPONENTS_ALL python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-tavrix)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    math(EXPR next_minor "${TAVRIX_PYTHON_VERSION_MINOR} + 1")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${TAVRIX_PYTHON_VERSION_MAJOR}.${TAVRIX_PYTHON_VERSION_MINOR}), python3 (<< ${TAVRIX_PYTHON_VERSION_MAJOR}.${next_minor})")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-fsspec, python3-pandas, python3-dask, python3-distributed")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
      ${PROJECT_SOURCE_DIR}/python/debian/postinst ${PROJECT_SOURCE_DIR}/python/debian/prerm)
    string(JOIN "\n" CPACK_DEBIAN_PYTHON_DESCRIPTION
      "tavrix compression for Python"
      "The Python module tavrix compresses and decompresses tavrix (.tvx) streams in"
      "the shape of the standard library's lzma: compress, decompress, incremental"
      "Compressor and Decompressor, and open() for binary and text files. It registers"
      "the codec with fsspec, so Dask reads and writes .tvx files; pandas reads and"
      "writes them through tavrix.open() file objects.")
  endif()

  string(JOIN "\n" CPACK_DEBIAN_DEV_DESCRIPTION
    "tavrix compression library (development files)"
    "libtavrix compresses and decompresses tavrix (.tvx) streams. This package holds"
    "the C header and a C++ wrapper, the static library, the pkg-config file and the"
    "CMake package.")
endif()

include(CPack)
