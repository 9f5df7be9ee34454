# SPDX-License-Identifier: GPL-3.0-or-later
# Installing Lumenstack like a Debian program: manual pages, bash completion, AppStream
# metainfo and the report's schema for every install; and the .deb that CPack makes from a
# build configured with CMAKE_INSTALL_PREFIX=/usr (`cpack -G DEB` in that build folder;
# scripts/make-deb.sh does the whole of it).
include(GNUInstallDirs)

set(LUMEN_APP_ID io.github.lumenstack.Lumenstack)
set(LUMEN_PACKAGE_MAINTAINER "Vellorin <lumenstack@vellorin.invalid>"
    CACHE STRING "The package's Maintainer field: name <address>")
set(LUMEN_HOMEPAGE_URL "https://github.com/lumenstack/lumenstack"
    CACHE STRING "The project's home page, named by the package and the software centre's page")
set(LUMEN_SCREENSHOT_URL "https://raw.githubusercontent.com/lumenstack/lumenstack/main/resources/screenshots"
    CACHE STRING "Where the software centre finds the screenshots of resources/screenshots/ (AppStream wants web addresses)")
# Debian names its documentation folders after the package, not the project.
set(LUMEN_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/lumenstack)
find_program(LUMEN_GZIP gzip REQUIRED)

# The manual pages carry the version; Debian wants them compressed without a name or time
# stamp in the gzip header (-n), so that the same sources give the same package.
set(LUMEN_MAN_PAGES lumenstack-batch.1)
if(LUMEN_GUI)
    list(APPEND LUMEN_MAN_PAGES lumenstack.1)
endif()
set(LUMEN_COMPRESSED_DOCS)
foreach(page IN LISTS LUMEN_MAN_PAGES)
    if(page STREQUAL "lumenstack-batch.1")
        # The options come from the program's own tables, as its help does.
        configure_file(${CMAKE_SOURCE_DIR}/packaging/man/${page} ${CMAKE_BINARY_DIR}/man/${page}.in @ONLY)
        add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}
            COMMAND $<TARGET_FILE:lumenstack-batch> --manual-options > ${CMAKE_BINARY_DIR}/man/options.roff
            COMMAND ${CMAKE_COMMAND} -DPAGE_IN=${CMAKE_BINARY_DIR}/man/${page}.in
                    -DOPTIONS=${CMAKE_BINARY_DIR}/man/options.roff -DPAGE_OUT=${CMAKE_BINARY_DIR}/man/${page}
                    -P ${CMAKE_SOURCE_DIR}/cmake/SpliceManual.cmake
            DEPENDS lumenstack-batch ${CMAKE_BINARY_DIR}/man/${page}.in ${CMAKE_SOURCE_DIR}/cmake/SpliceManual.cmake
            VERBATIM)
    else()
        configure_file(${CMAKE_SOURCE_DIR}/packaging/man/${page} ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
    endif()
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
        COMMAND ${LUMEN_GZIP} -9nc ${page} > ${page}.gz
        DEPENDS ${CMAKE_BINARY_DIR}/man/${page}
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/man VERBATIM)
    list(APPEND LUMEN_COMPRESSED_DOCS ${CMAKE_BINARY_DIR}/man/${page}.gz)
    install(FILES ${CMAKE_BINARY_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The Debian changelog of this native package, as the repository holds it: nothing of the
# build (its date, its machine) goes into the package.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/debian
    COMMAND ${LUMEN_GZIP} -9nc ${CMAKE_SOURCE_DIR}/packaging/debian/changelog > ${CMAKE_BINARY_DIR}/debian/changelog.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/debian/changelog VERBATIM)
list(APPEND LUMEN_COMPRESSED_DOCS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
# The software centre's release date is the changelog's latest entry's.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/debian/changelog)
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/debian/changelog LUMEN_CHANGELOG_TRAILER REGEX "^ -- " LIMIT_COUNT 1)
if(NOT LUMEN_CHANGELOG_TRAILER MATCHES ", ([0-9]+) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ([0-9][0-9][0-9][0-9]) ")
    message(FATAL_ERROR "packaging/debian/changelog: no date in its first entry's last line")
endif()
set(LUMEN_DAY ${CMAKE_MATCH_1})
set(LUMEN_YEAR ${CMAKE_MATCH_3})
set(LUMEN_MONTHS Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND LUMEN_MONTHS ${CMAKE_MATCH_2} LUMEN_MONTH)
math(EXPR LUMEN_MONTH "${LUMEN_MONTH} + 1")
string(REGEX REPLACE "^([0-9])$" "0\\1" LUMEN_MONTH ${LUMEN_MONTH})
string(REGEX REPLACE "^([0-9])$" "0\\1" LUMEN_DAY ${LUMEN_DAY})
set(LUMEN_RELEASE_DATE ${LUMEN_YEAR}-${LUMEN_MONTH}-${LUMEN_DAY})
add_custom_target(lumen_compressed_docs ALL DEPENDS ${LUMEN_COMPRESSED_DOCS})
install(FILES ${CMAKE_BINARY_DIR}/debian/changelog.gz ${CMAKE_SOURCE_DIR}/packaging/debian/copyright
        DESTINATION ${LUMEN_DOC_DIR})

install(FILES ${CMAKE_SOURCE_DIR}/packaging/bash-completion/lumenstack-batch
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The watch-folder service of each user (lumenstack-watch@NAME), naming the installed program.
# A package puts it where Debian keeps user units; another prefix, where the user manager
# finds it beside that prefix's data (/usr/local/share, ~/.local/share).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(LUMEN_USER_UNIT_DEFAULT lib/systemd/user)
else()
    set(LUMEN_USER_UNIT_DEFAULT ${CMAKE_INSTALL_DATADIR}/systemd/user)
endif()
set(LUMEN_SYSTEMD_USER_UNIT_DIR ${LUMEN_USER_UNIT_DEFAULT} CACHE STRING
    "Where the systemd user unit lumenstack-watch@.service is installed (relative to the prefix)")
configure_file(${CMAKE_SOURCE_DIR}/packaging/systemd/lumenstack-watch@.service
               ${CMAKE_BINARY_DIR}/systemd/lumenstack-watch@.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/systemd/lumenstack-watch@.service DESTINATION ${LUMEN_SYSTEMD_USER_UNIT_DIR})
if(LUMEN_GUI)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/${LUMEN_APP_ID}.metainfo.xml
                   ${CMAKE_BINARY_DIR}/${LUMEN_APP_ID}.metainfo.xml @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/${LUMEN_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    # The review-* pictures are for the developers (how the windows look at 1024 x 700), not
    # the software centre.
    install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/screenshots/ DESTINATION ${CMAKE_INSTALL_DATADIR}/lumenstack/screenshots
            PATTERN "review-*" EXCLUDE)
else()
    # With the program, the whole docs folder (the user guide and the schema) is installed.
    install(FILES ${CMAKE_SOURCE_DIR}/docs/report.schema.json DESTINATION ${CMAKE_INSTALL_DATADIR}/lumenstack/docs)
endif()

# The package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumenstack)
set(CPACK_PACKAGE_VENDOR Vellorin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${LUMEN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The folders of the package are 0755 whatever the umask of whoever runs cpack (the files' modes
# are set by their install rules).
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch image processor: resize, convert, watermark, rotate")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Lumenstack processes many pictures in one go: collect them in a list, pick
resize, convert, watermark or rotate, answer a few pages of settings, and it
writes every result while it shows its progress. It reads and writes BMP,
JPEG, GIF, PNG, TIFF, TGA, PCX, WBMP, Sun raster, PNM, PGX, WebP, AVIF and
JPEG XL, and also reads HEIF/HEIC (phone photos), JPEG 2000, ICO, PSD,
PhotoCD, WMF, EMF and camera RAW files (DNG, CR2, CR3, NEF, ARW, RAF, ORF,
RW2, PEF and more, through LibRaw).

The package holds the desktop program, the lumenstack-batch command for
terminals and scripts (with a JSON report of every file and a way to split
one list over many runners), and the file-manager library that adds a
Resize Image entry to the context menu of Dolphin, Nemo and Nautilus.

Beyond the libraries it links, the package depends on fonts-urw-base35,
which WMF files are drawn with (no WMF file opens without it), and on
qt6-qpa-plugins, without which the desktop program cannot open a window.
It recommends the DejaVu fonts (the default face of watermark texts), a
Chinese font for the Chinese interface, Qt's translations of its own
dialogs, the Adwaita icon theme (file-type icons where the desktop names no
theme) and xdg-utils (which opens the output folder, pictures and the user
guide): without them these parts fall back to other fonts, English, plain
icons or the desktop's own openers.")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${LUMEN_HOMEPAGE_URL})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${LUMEN_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries come from the binaries (dpkg-shlibdeps); the data the program loads at run
# time (fonts, Qt's plugins and translations, icons) from the lists scripts/deps.sh installs:
# LUMEN_RUN_DEPENDS what a feature cannot work without, LUMEN_RUN_RECOMMENDS the rest.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
file(READ ${CMAKE_SOURCE_DIR}/scripts/deps.sh LUMEN_DEPS_SCRIPT)
foreach(list DEPENDS RECOMMENDS)
    if(NOT LUMEN_DEPS_SCRIPT MATCHES "LUMEN_RUN_${list}=\\(([^)]*)\\)")
        message(FATAL_ERROR "scripts/deps.sh holds no LUMEN_RUN_${list}=( ... ) list")
    endif()
    string(REGEX REPLACE "[ \t\r\n]+" ";" packages "${CMAKE_MATCH_1}")
    list(FILTER packages EXCLUDE REGEX "^$")
    list(JOIN packages ", " CPACK_DEBIAN_PACKAGE_${list})
endforeach()
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "parallel, jq")

# The programs look for their languages, guide and file-manager library under the prefix they
# were built for, so a package of a /usr/local build would not find them under /usr.
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/cpack-checks.cmake.in
               ${CMAKE_BINARY_DIR}/CPackLumenstackChecks.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackLumenstackChecks.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/debian/drop-ldconfig-scripts.cmake)
include(CPack)
