# Installation where Debian keeps ODBC drivers: the driver, its setup
# library and the support library together in the multiarch library
# folder's odbc/ (the driver finds the support library beside itself
# through a RUNPATH of $ORIGIN, so the folder may be copied anywhere), the schema
# editor in bin/, and the driver's odbcinst.ini templates, written with the
# installed paths, with the script that registers them (make install, the
# packages' postinst).
include(GNUInstallDirs)

if(CMAKE_LIBRARY_ARCHITECTURE)
  set(TV_INSTALL_ODBCDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/odbc)
else()
  set(TV_INSTALL_ODBCDIR ${CMAKE_INSTALL_LIBDIR}/odbc)
endif()
set(TV_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/tervale-mongodb-odbc)
set(TV_DRIVER_NAME "Tervale MongoDB ODBC Driver")

# The editor needs none of the three libraries: it gets no search path.
set_target_properties(tvmg tvmgS PROPERTIES INSTALL_RPATH "$ORIGIN")

# Two components, one Debian package each: the driver (with the support
# library, needing no Qt) and the GUI (the setup library and the schema
# editor, Qt's).
install(TARGETS tvsupp tvmg LIBRARY DESTINATION ${TV_INSTALL_ODBCDIR} COMPONENT driver)
install(TARGETS tvmgS LIBRARY DESTINATION ${TV_INSTALL_ODBCDIR} COMPONENT gui)
install(TARGETS tvmgse RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT gui)

# The odbcinst.ini entry in two templates, written with the installed paths
# (DESTDIR, as for the packages, is only where they are put): the driver's
# own keys, and the keys the GUI adds (`schema_edit` is the editor the
# dialog's Schema button starts). register-driver, beside them, registers
# the entry from what is there. Each install writes a template in a folder
# of its own: installs of one build tree may run side by side (the tests').
function(tv_install_template component name content)
  install(CODE "
  string(RANDOM LENGTH 12 _tv_run)
  set(_tv_dir \"${CMAKE_BINARY_DIR}/install/\${_tv_run}\")
  file(WRITE \"\${_tv_dir}/${name}\" \"${content}\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${TV_INSTALL_DATADIR}\" TYPE FILE
       FILES \"\${_tv_dir}/${name}\")
  file(REMOVE_RECURSE \"\${_tv_dir}\")
" COMPONENT ${component})
endfunction()
tv_install_template(driver odbcinst.ini "[${TV_DRIVER_NAME}]
Description = ${TV_DRIVER_NAME}
Driver = \${CMAKE_INSTALL_PREFIX}/${TV_INSTALL_ODBCDIR}/libtvmg.so
")
tv_install_template(gui setup.ini "Setup = \${CMAKE_INSTALL_PREFIX}/${TV_INSTALL_ODBCDIR}/libtvmgS.so
schema_edit = \${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tvmgse
")
install(PROGRAMS cmake/debian/register-driver DESTINATION ${TV_INSTALL_DATADIR} COMPONENT driver)

# `make package`: the two Debian packages. Their Depends come from the
# binaries (dpkg-shlibdeps), the GUI's adds the driver package of the same
# version; the driver's maintainer scripts also need odbcinst.
set(TV_PACKAGE_NAME tervale-mongodb-odbc)
set(TV_PACKAGE_RELEASE 1)
set(TV_PACKAGE_VERSION ${PROJECT_VERSION}-${TV_PACKAGE_RELEASE})
set(TV_PACKAGE_CONTACT "Tervale <odbc@tervale.invalid>")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TV_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TV_PACKAGE_RELEASE})
set(CPACK_PACKAGE_CONTACT ${TV_PACKAGE_CONTACT})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL driver gui)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_GUI_DEPENDS driver)
set(CPACK_DEBIAN_DRIVER_PACKAGE_NAME ${TV_PACKAGE_NAME})
set(CPACK_DEBIAN_GUI_PACKAGE_NAME ${TV_PACKAGE_NAME}-gui)
set(CPACK_COMPONENT_DRIVER_DESCRIPTION "ODBC driver for MongoDB
An ODBC 3.51 driver for the unixODBC driver manager that lets ODBC
applications read and change MongoDB databases with SQL: SELECT, INSERT,
UPDATE and DELETE, joins, grouping and sorting, catalog functions, and
changes through positioned updates on keyset cursors. Table definitions
are derived from the documents or kept in a schema database.
.
Installing the package registers the driver with unixODBC.")
set(CPACK_COMPONENT_GUI_DESCRIPTION "ODBC driver for MongoDB - setup dialog and schema editor
The Qt setup library of the ODBC driver for MongoDB, through which ODBC
administrators and the driver's connection prompt edit a data source, and
the schema editor, which edits the table definitions kept in a schema
database.
.
Installing the package adds the setup library to the driver's unixODBC
registration.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The support library is the driver package's own: the GUI's setup library
# finds it there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/support)
set(CPACK_DEBIAN_DRIVER_PACKAGE_DEPENDS odbcinst)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_GUI_PACKAGE_SECTION misc)
# Installed with DESTDIR into the package's tree and the prefix /usr, so
# that the templates hold the paths the package's files will have.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries and the editor without their debugging sections.
set(CPACK_STRIP_FILES ON)

# Each package's documents: the copyright file, the changelog and the
# override of the one lintian tag that is about Debian's own archive; and
# the editor's manual page.
set(_tv_debian ${CMAKE_BINARY_DIR}/debian)
file(CONFIGURE OUTPUT ${_tv_debian}/copyright CONTENT [[
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${TV_DRIVER_NAME}
Upstream-Contact: ${TV_PACKAGE_CONTACT}

Files: *
Copyright: 2026 Tervale
License: proprietary
 Copyright 2026 Tervale. All rights reserved.
]])
configure_file(cmake/debian/changelog.in ${_tv_debian}/changelog @ONLY)
# tv_gzip(<source> <name>): <name>.gz in the packages' folder, as Debian
# compresses documents (no name, no time stamp).
function(tv_gzip source name)
  add_custom_command(OUTPUT ${_tv_debian}/${name}.gz
    COMMAND gzip -9n -c ${source} > ${_tv_debian}/${name}.gz
    DEPENDS ${source} VERBATIM)
endfunction()
tv_gzip(${_tv_debian}/changelog changelog)
tv_gzip(${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/tvmgse.1 tvmgse.1)
add_custom_target(tv_package_docs ALL DEPENDS ${_tv_debian}/changelog.gz ${_tv_debian}/tvmgse.1.gz)
foreach(_component driver gui)
  set(_package ${TV_PACKAGE_NAME})
  if(_component STREQUAL gui)
    set(_package ${TV_PACKAGE_NAME}-gui)
  endif()
  set(_doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_package})
  install(FILES ${_tv_debian}/copyright DESTINATION ${_doc} COMPONENT ${_component})
  install(FILES ${_tv_debian}/changelog.gz DESTINATION ${_doc} RENAME changelog.Debian.gz COMPONENT ${_component})
  install(FILES cmake/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          RENAME ${_package} COMPONENT ${_component})
endforeach()
install(FILES ${_tv_debian}/tvmgse.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT gui)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TV_PACKAGE_NAME} COMPONENT driver)

# The maintainer scripts. The driver package registers the entry (with the
# GUI's keys when that is installed too) and takes it out again; the GUI
# package registers it again with its keys, and on removal writes it back
# with the driver's keys alone. Each registration counts one more use of the
# entry, each removal and upgrade takes one back, as the other scripts do.
set(_tv_share /usr/${TV_INSTALL_DATADIR})
set(_tv_configure
"#!/bin/sh
set -e
if [ \"$1\" = configure ]; then
  ${_tv_share}/register-driver
fi
")
set(_tv_unregister "odbcinst -u -d -n '${TV_DRIVER_NAME}' >/dev/null || true")
file(WRITE ${_tv_debian}/driver/postinst "${_tv_configure}")
file(WRITE ${_tv_debian}/driver/prerm
"#!/bin/sh
set -e
case \"$1\" in
  remove|upgrade|deconfigure) ${_tv_unregister} ;;
esac
")
file(WRITE ${_tv_debian}/gui/postinst "${_tv_configure}")
file(WRITE ${_tv_debian}/gui/prerm
"#!/bin/sh
set -e
case \"$1\" in
  remove|upgrade|deconfigure)
    ${_tv_unregister}
    if [ -f ${_tv_share}/odbcinst.ini ]; then
      odbcinst -i -d -f ${_tv_share}/odbcinst.ini >/dev/null && ${_tv_unregister}
    fi ;;
esac
")
foreach(_component driver gui)
  string(TOUPPER ${_component} _upper)
  file(CHMOD ${_tv_debian}/${_component}/postinst ${_tv_debian}/${_component}/prerm
       PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CPACK_DEBIAN_${_upper}_PACKAGE_CONTROL_EXTRA
      ${_tv_debian}/${_component}/postinst ${_tv_debian}/${_component}/prerm)
  set(CPACK_DEBIAN_${_upper}_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endforeach()
include(CPack)
