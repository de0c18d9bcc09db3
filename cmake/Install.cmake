# Installation where Debian keeps ODBC drivers: the driver, its setup
# library and the support library together in the multiarch library
# folder's odbc/ (the driver finds the support library beside itself
# through a RUNPATH of $ORIGIN, so the folder may be copied anywhere), the schema
# editor in bin/, and the driver's odbcinst.ini template, written with the
# installed paths, for `odbcinst -i -d -f` (make install, the package's
# postinst).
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

install(TARGETS tvsupp tvmg tvmgS LIBRARY DESTINATION ${TV_INSTALL_ODBCDIR})
install(TARGETS tvmgse RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The template names the files where they run from (DESTDIR, as for the
# package, is only where they are put). `schema_edit` is the editor the
# dialog's Schema button starts.
install(CODE "
  set(_tv_odbc \"\${CMAKE_INSTALL_PREFIX}/${TV_INSTALL_ODBCDIR}\")
  file(WRITE \"${CMAKE_BINARY_DIR}/install/odbcinst.ini\"
\"[${TV_DRIVER_NAME}]
Description = ${TV_DRIVER_NAME}
Driver = \${_tv_odbc}/libtvmg.so
Setup = \${_tv_odbc}/libtvmgS.so
schema_edit = \${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tvmgse
\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${TV_INSTALL_DATADIR}\" TYPE FILE
       FILES \"${CMAKE_BINARY_DIR}/install/odbcinst.ini\")
")
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tervale-mongodb-odbc)

# `make package`: a Debian package; its maintainer scripts register the
# driver with unixODBC and take it out again.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tervale-mongodb-odbc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tervale <odbc@tervale.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ODBC driver for MongoDB, with its setup dialog and schema editor")
# Installed with DESTDIR into the package's tree and the prefix /usr, so
# that the template holds the paths the package's files will have.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries and the editor without their debugging sections.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libmongoc-1.0-0 (>= 1.23), libbson-1.0-0 (>= 1.23), unixodbc, odbcinst, libodbc2, libodbcinst2, libqt5widgets5 (>= 5.15), libqt5gui5 (>= 5.15), libqt5core5a (>= 5.15), libc6, libstdc++6")
set(_tv_debian ${CMAKE_BINARY_DIR}/debian)
file(WRITE ${_tv_debian}/postinst
"#!/bin/sh
set -e
if [ \"$1\" = configure ]; then
  odbcinst -i -d -f /usr/${TV_INSTALL_DATADIR}/odbcinst.ini >/dev/null
fi
")
file(WRITE ${_tv_debian}/prerm
"#!/bin/sh
set -e
# Each configure counts one more use of the entry: an upgrade takes one back
# first, as a removal does.
case \"$1\" in
  remove|upgrade|deconfigure) odbcinst -u -d -n '${TV_DRIVER_NAME}' >/dev/null || true ;;
esac
")
file(CHMOD ${_tv_debian}/postinst ${_tv_debian}/prerm
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_tv_debian}/postinst ${_tv_debian}/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
