# The installed product and its Debian package. Everything goes into one folder (by
# default /opt/trawlmeter): the executable, the packet library it loads from its own
# folder, the site folders and the database, so every path "beside the executable"
# holds in the installed tree as it does in the build's top folder.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /opt/trawlmeter CACHE PATH "Folder of the installed product" FORCE)
endif()

# Installing copies what has been built and builds nothing itself (as cmake --install
# does), so packaging a build folder does not rebuild the tree first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# The build folder's own targets may still be missing while parts of the tree are
# under way; install what exists.
if(TARGET trawlmeter)
  install(TARGETS trawlmeter RUNTIME DESTINATION .)
endif()
if(TARGET trawlpacket)
  install(TARGETS trawlpacket LIBRARY DESTINATION .)
endif()

# The database holds the measurements: an install over an existing tree must never
# replace it. The empty one (made from schema.sql, never the build folder's live
# trawlmeter.db) is installed under its own name and copied into place only where there
# is no database yet; the Debian package does the same in its postinst. It holds every
# workstation's sites once in use: owner and group only.
if(TARGET empty_database)
  install(FILES ${TRAWL_STAGE_DIR}/trawlmeter-empty.db DESTINATION .
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
  install(CODE [[
    set(_trawl_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    if(NOT EXISTS "${_trawl_dir}/trawlmeter.db")
      message(STATUS "Installing: ${_trawl_dir}/trawlmeter.db (empty)")
      file(COPY_FILE "${_trawl_dir}/trawlmeter-empty.db" "${_trawl_dir}/trawlmeter.db")
      file(CHMOD "${_trawl_dir}/trawlmeter.db" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
    else()
      message(STATUS "Keeping the existing database: ${_trawl_dir}/trawlmeter.db")
    endif()
  ]])
endif()

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trawlmeter)
set(CPACK_PACKAGE_VENDOR "Kettlewick")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Internet traffic logging, analysis and reporting software")
set(CPACK_PACKAGE_DESCRIPTION
  "Trawlmeter captures the traffic of one network interface, counts per workstation and hour the bytes that cross the subnet boundary, records finished TCP connections in an SQLite database and serves reports and settings on its own web site.")
set(CPACK_PACKAGE_CONTACT "Trawlmeter maintainers <trawlmeter@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/trawlmeter)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The runtime libraries: those the product is made of are named here, whatever the
# executable of this build happens to link; dpkg-shlibdeps (part of dpkg-dev, which
# build-essential brings) adds every library the packaged binaries link, with versions.
set(_trawl_depends "libpcap0.8, liblua5.4-0, libsqlite3-0")
if(TRAWL_WITH_QT AND Qt6_FOUND)
  string(APPEND _trawl_depends ", libqt6widgets6")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_trawl_depends}")
find_program(TRAWL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TRAWL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/packaging/postinst
  ${CMAKE_CURRENT_LIST_DIR}/packaging/prerm
  ${CMAKE_CURRENT_LIST_DIR}/packaging/postrm
  ${CMAKE_CURRENT_LIST_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The package ships only the empty database under its own name; postinst makes
# trawlmeter.db from it on the target machine where there is none, so an upgrade keeps
# the measurements.
# The package also brings the log's rotation rule (an admin's edits to it are kept).
set(CPACK_TRAWL_LOGROTATE_RULE ${CMAKE_CURRENT_LIST_DIR}/packaging/logrotate)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/packaging/DropStagedDatabase.cmake
                            ${CMAKE_CURRENT_LIST_DIR}/packaging/AddLogrotateRule.cmake)
include(CPack)
