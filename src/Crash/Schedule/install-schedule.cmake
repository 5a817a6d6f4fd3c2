# Run by `cmake --install`: writes the user units and the autostart entry with
# the installed reporter's path, as the prefix given at install time makes it.
# Expects TOLVA_SCHEDULE_SOURCE (this folder) and TOLVA_REPORTER_RELATIVE (the
# reporter's executable below the prefix).
set(TOLVA_REPORTER_EXECUTABLE "${CMAKE_INSTALL_PREFIX}/${TOLVA_REPORTER_RELATIVE}")
set(units "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/user")
set(autostart "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/etc/xdg/autostart")

configure_file(${TOLVA_SCHEDULE_SOURCE}/tolva-crash-reports.service.in ${units}/tolva-crash-reports.service @ONLY)
configure_file(${TOLVA_SCHEDULE_SOURCE}/tolva-crash-reports.timer ${units}/tolva-crash-reports.timer COPYONLY)
# Enabled for every user, as `systemctl --global enable` would.
file(MAKE_DIRECTORY ${units}/timers.target.wants)
file(CREATE_LINK ../tolva-crash-reports.timer ${units}/timers.target.wants/tolva-crash-reports.timer SYMBOLIC)
configure_file(${TOLVA_SCHEDULE_SOURCE}/tolva-crash-reports.desktop.in ${autostart}/tolva-crash-reports.desktop @ONLY)

foreach(file ${units}/tolva-crash-reports.service ${units}/tolva-crash-reports.timer
             ${units}/timers.target.wants/tolva-crash-reports.timer ${autostart}/tolva-crash-reports.desktop)
  message(STATUS "Installing: ${file}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES ${file})
endforeach()
