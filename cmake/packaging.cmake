# Installation and the release packages. `cmake --install` puts the tavrix executable, the
# README, the license and the format description in place, and CPack packs the same set:
# a zip from the Windows (MinGW) build, a Debian package from the native build. Only the
# program is installed: no library, header, test or benchmark (GoogleTest's own install
# rules are off, see INSTALL_GTEST).

include(GNUInstallDirs)
if(WIN32)
  # The zip unpacks to one folder with tavrix.exe next to its README and license.
  set(TAVRIX_INSTALL_BINDIR .)
  set(TAVRIX_INSTALL_DOCDIR .)
else()
  # bin/ and share/doc/tavrix/
  set(TAVRIX_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(TAVRIX_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
endif()

install(TARGETS tavrix RUNTIME DESTINATION ${TAVRIX_INSTALL_BINDIR})
install(FILES README.md LICENSE DESTINATION ${TAVRIX_INSTALL_DOCDIR})
# The format description keeps its folder, so the README's links to it still resolve.
# Checked at configure time (install(... OPTIONAL) would leave an empty docs/ folder);
# scripts/package.sh configures before it packs.
if(EXISTS ${PROJECT_SOURCE_DIR}/docs/format.md)
  install(FILES docs/format.md DESTINATION ${TAVRIX_INSTALL_DOCDIR}/docs)
endif()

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
  # tavrix_<version>_<arch>.deb, installing under /usr.
  set(TAVRIX_PACKAGE_MAINTAINER "The tavrix developers"
    CACHE STRING "Maintainer field of the Debian package")
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVRIX_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends is computed by dpkg-shlibdeps (package dpkg-dev) from the libraries the
  # executable links, not listed by hand.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
