# The Debian package of qzqmc-mgt (cpack -G DEB): the component "qzqmc-mgt"
# of scripts/install.cmake under /usr, its dependencies derived from the
# shared libraries the program links (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qzqmc-mgt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "qzqmc developers")
set(CPACK_PACKAGE_CONTACT "qzqmc developers <dev@qzqmc.invalid>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "qzqmc developers <dev@qzqmc.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "management client for the quarantine of a mail gateway's virus scanner")
# The synopsis above is the first line; this is the long description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "qzqmc-mgt lists, counts, searches, views, deletes (by ID, all, or by date),
rescans and delivers the e-mails that the gateway's virus scanner put into
quarantine. Every command is a request to the quarantine daemon qzqmd over
its local UNIX socket; the client keeps no data of its own.")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# Without bash-completion the installed completion is never loaded.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
# The folders of the package are 0755 whatever the builder's umask (the files
# name their modes in scripts/install.cmake).
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# A package is for a gateway, whose daemon listens below /var/run or /run:
# cpack refuses a client built for any other socket (a test build's, say)
# unless asked for explicitly, with -DQZ_ALLOW_ANY_SOCKET_PATH=ON when
# configuring or -D CPACK_QZ_ALLOW_ANY_SOCKET_PATH=ON when running cpack.
option(QZ_ALLOW_ANY_SOCKET_PATH "Let cpack package a client built for a socket outside /var/run and /run" OFF)
set(CPACK_QZ_SOCKET_PATH "${QZQMD_SOCKET_PATH}")
set(CPACK_QZ_ALLOW_ANY_SOCKET_PATH ${QZ_ALLOW_ANY_SOCKET_PATH})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/scripts/package_checks.cmake)
# Only what the package ships: the component of the install rules.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};qzqmc-mgt;/")
include(CPack)
