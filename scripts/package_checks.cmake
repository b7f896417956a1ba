# Read by cpack before it builds the package (CPACK_PROJECT_CONFIG_FILE):
# the socket path is fixed in the program, so a package for a gateway must
# talk to a socket below /var/run or /run. Any other path (a test build's
# socket in its build tree, a path with "..") is refused unless
# CPACK_QZ_ALLOW_ANY_SOCKET_PATH is on.
if(NOT CPACK_QZ_ALLOW_ANY_SOCKET_PATH)
  if(NOT CPACK_QZ_SOCKET_PATH MATCHES "^(/var)?/run/[^/]"
     OR CPACK_QZ_SOCKET_PATH MATCHES "(^|/)\\.\\.?(/|$)"
     OR CPACK_QZ_SOCKET_PATH MATCHES "//")
    message(FATAL_ERROR
      "Refusing to package a client built for the socket ${CPACK_QZ_SOCKET_PATH}, "
      "which is not below /var/run or /run: configure a build of its own for the "
      "daemon's socket (default /var/run/qzqmd/qzqmd.sock), or ask for this path "
      "explicitly (-DQZ_ALLOW_ANY_SOCKET_PATH=ON, or cpack -D CPACK_QZ_ALLOW_ANY_SOCKET_PATH=ON).")
  endif()
endif()
