# Installation layout of qzqmc-mgt: the program in bin/, its manual pages
# (English and German, gzipped as Debian ships them), its bash completion and
# the copyright file. Every rule belongs to the component "qzqmc-mgt", which
# is what the Debian package holds.
include(GNUInstallDirs)

# Modes named, so that neither the builder's umask nor the build tree's files
# decide them: folders 0755, the program 0755, everything else 0644.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(QZ_PROGRAM_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(QZ_DATA_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

set(QZ_INSTALL_COMPONENT qzqmc-mgt)

install(TARGETS qzqmc-mgt
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PERMISSIONS ${QZ_PROGRAM_PERMISSIONS}
  COMPONENT ${QZ_INSTALL_COMPONENT})

# The manual pages are compressed into the build tree (gzip -n: no name or
# time stamp, so the result depends on the text alone).
set(QZ_MAN_PAGES
  "${CMAKE_SOURCE_DIR}/client/man/qzqmc-mgt.1|man1"
  "${CMAKE_SOURCE_DIR}/client/man/de/qzqmc-mgt.1|de/man1")
set(QZ_MAN_GZ_FILES)
foreach(entry IN LISTS QZ_MAN_PAGES)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 source)
  list(GET entry 1 section_dir)
  set(compressed ${CMAKE_BINARY_DIR}/man/${section_dir}/qzqmc-mgt.1.gz)
  add_custom_command(
    OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man/${section_dir}
    COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${source} ${compressed}
    DEPENDS ${source}
    COMMENT "Compressing manual page ${section_dir}/qzqmc-mgt.1"
    VERBATIM)
  list(APPEND QZ_MAN_GZ_FILES ${compressed})
  install(FILES ${compressed}
    DESTINATION ${CMAKE_INSTALL_MANDIR}/${section_dir}
    PERMISSIONS ${QZ_DATA_PERMISSIONS}
    COMPONENT ${QZ_INSTALL_COMPONENT})
endforeach()
add_custom_target(qz_man_pages ALL DEPENDS ${QZ_MAN_GZ_FILES})

install(FILES ${CMAKE_SOURCE_DIR}/client/completion/qzqmc-mgt
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  PERMISSIONS ${QZ_DATA_PERMISSIONS}
  COMPONENT ${QZ_INSTALL_COMPONENT})

install(FILES ${CMAKE_SOURCE_DIR}/scripts/copyright
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/qzqmc-mgt
  PERMISSIONS ${QZ_DATA_PERMISSIONS}
  COMPONENT ${QZ_INSTALL_COMPONENT})
