# Install rules shared by the programs' folders. Every rule names the Debian
# package it belongs to as its COMPONENT (cmake/Packaging.cmake makes one
# package of each); a plain `cmake --install` installs them all.

# A manual page, compressed as Debian keeps them: tolva_install_manual_page(PAGE COMPONENT)
function(tolva_install_manual_page page component)
  get_filename_component(name ${page} NAME)
  string(REGEX MATCH "[0-9]$" section ${name})
  set(compressed ${CMAKE_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND sh -c "gzip -9 -n -c \"$1\" > \"$2\"" sh ${CMAKE_SOURCE_DIR}/${page} ${compressed}
    DEPENDS ${CMAKE_SOURCE_DIR}/${page}
    VERBATIM)
  string(MAKE_C_IDENTIFIER ${name} target)
  add_custom_target(man_${target} ALL DEPENDS ${compressed})
  install(FILES ${compressed} DESTINATION share/man/man${section} COMPONENT ${component})
endfunction()

# The copyright file and the changelog of one package, in share/doc/PACKAGE.
function(tolva_install_package_documents package)
  set(PACKAGE ${package})
  set(changelog ${CMAKE_BINARY_DIR}/packaging/${package}/changelog)
  configure_file(${CMAKE_SOURCE_DIR}/docs/packaging/changelog.in ${changelog} @ONLY)
  add_custom_command(OUTPUT ${changelog}.gz
    COMMAND sh -c "gzip -9 -n -c \"$1\" > \"$2\"" sh ${changelog} ${changelog}.gz
    DEPENDS ${changelog}
    VERBATIM)
  add_custom_target(changelog_${package} ALL DEPENDS ${changelog}.gz)
  install(FILES ${changelog}.gz ${CMAKE_SOURCE_DIR}/docs/packaging/copyright
    DESTINATION share/doc/${package} COMPONENT ${package})
endfunction()

# A file whose @TOLVA_PREFIX@, @TOLVA_SYSCONFDIR@ and @PROJECT_VERSION@ are
# filled in at install time, so that a unit's or a desktop entry's paths name
# the prefix it was installed to (/usr for the packages):
#   tolva_install_configured(TEMPLATE DESTINATION DIR [RENAME NAME] [SYSCONF] COMPONENT C)
# SYSCONF puts DIR under the configuration folder: /etc for the prefix /usr,
# <prefix>/etc otherwise (as GNUInstallDirs has it).
function(tolva_install_configured template)
  cmake_parse_arguments(FILE "SYSCONF" "DESTINATION;RENAME;COMPONENT" "" ${ARGN})
  get_filename_component(name ${template} NAME)
  string(REGEX REPLACE "\\.in$" "" name ${name})
  if(FILE_RENAME)
    set(name ${FILE_RENAME})
  endif()
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/${template})
  set(base TOLVA_PREFIX)
  if(FILE_SYSCONF)
    set(base TOLVA_SYSCONFDIR)
  endif()
  install(CODE "
    set(TOLVA_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    if(TOLVA_PREFIX STREQUAL \"/usr\")
      set(TOLVA_SYSCONFDIR /etc)
    else()
      set(TOLVA_SYSCONFDIR \"\${TOLVA_PREFIX}/etc\")
    endif()
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    set(folder \"\$ENV{DESTDIR}\${${base}}/${FILE_DESTINATION}\")
    file(READ \"${source}\" text)
    string(CONFIGURE \"\${text}\" text @ONLY)
    message(STATUS \"Installing: \${folder}/${name}\")
    file(MAKE_DIRECTORY \"\${folder}\")
    file(WRITE \"\${folder}/${name}\" \"\${text}\")
    file(CHMOD \"\${folder}/${name}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  " COMPONENT ${FILE_COMPONENT})
endfunction()
