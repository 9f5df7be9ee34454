# SPDX-License-Identifier: GPL-3.0-or-later
# Run by cpack after it made the .deb (CPACK_POST_BUILD_SCRIPTS). CPack adds postinst and
# postrm scripts calling ldconfig whenever a shared object lies under /usr/lib, here the
# file-manager library in /usr/lib/lumenstack. That library is private (loaded by path, never
# through the linker's search), so the package needs no maintainer script: the package is
# built again without them.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    if(NOT deb MATCHES "\\.deb$")
        continue()
    endif()
    set(tree ${deb}.tree)
    file(REMOVE_RECURSE ${tree})
    execute_process(COMMAND dpkg-deb --raw-extract ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
    # The extraction made the folders with the umask of whoever runs cpack; the package's are 0755.
    execute_process(COMMAND find ${tree} -type d -exec chmod 0755 {} + COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND dpkg-deb --root-owner-group --build ${tree} ${deb} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE ${tree})
endforeach()
