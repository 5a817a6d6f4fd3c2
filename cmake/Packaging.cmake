# Debian packages of the install rules, one per component (scripts/package.sh
# runs cpack -G DEB in a build folder):
#   tolva-common          the platform's shared libraries that the others load
#   tolva-crash-reporter  the reporter's bundle, its icon, desktop entry, manual page and
#                         the schedule that sends pending reports (user units, autostart entry)
#   tolva-dialer          the dial plug-in and tolva-ab-action
#   tolva-service         the reference service, its systemd unit and sample configuration
# The programs' library dependencies come from dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME tolva)
set(CPACK_PACKAGE_VENDOR "Tolva")
set(CPACK_PACKAGE_CONTACT "Tolva desktop tools team <desktop-tools@tolva.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.tolva.example/")
set(CPACK_GENERATOR DEB)
# Installed with DESTDIR and the prefix /usr, so that the install rules see
# the paths as installed (the unit's ExecStart, /etc/default).
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tolva-common tolva-crash-reporter tolva-dialer tolva-service)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The platform's libraries are private (no soname of a public library): found
# in the build folder, and depended on by name below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(tolva_common_dependency "tolva-common (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_TOLVA-COMMON_PACKAGE_NAME tolva-common)
set(CPACK_DEBIAN_TOLVA-COMMON_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_TOLVA-COMMON_DESCRIPTION "Tolva desktop tools - shared libraries
The libraries that the Tolva crash reporter, the address-book dial plug-in and
its host share: values and text, bundles and user defaults, the log, files,
the desktop around them, and the address book's people and action plug-ins.")

set(CPACK_DEBIAN_TOLVA-CRASH-REPORTER_PACKAGE_NAME tolva-crash-reporter)
set(CPACK_DEBIAN_TOLVA-CRASH-REPORTER_PACKAGE_DEPENDS ${tolva_common_dependency})
set(CPACK_DEBIAN_TOLVA-CRASH-REPORTER_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/src/Crash/Schedule/conffiles)
# Qt's own texts in the user's language, and a font for the Japanese and Chinese texts.
set(CPACK_DEBIAN_TOLVA-CRASH-REPORTER_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-noto-cjk")
set(CPACK_DEBIAN_TOLVA-CRASH-REPORTER_DESCRIPTION "Tolva desktop tools - crash reporter
Runs after the Tolva client has gone down: finds the crash log, tells the
user, lets them review it and describe what happened, checks that their client
is current, uploads the report and reopens the client. Reports that could not
be sent wait and are sent later.")

set(CPACK_DEBIAN_TOLVA-DIALER_PACKAGE_NAME tolva-dialer)
set(CPACK_DEBIAN_TOLVA-DIALER_PACKAGE_DEPENDS ${tolva_common_dependency})
set(CPACK_DEBIAN_TOLVA-DIALER_DESCRIPTION "Tolva desktop tools - dial with Tolva from an address book
An address-book action plug-in that offers Dial with Tolva on every phone
number and hands it to the client as a callto:// URL, and tolva-ab-action, a
small host that lists the numbers of a vCard file and performs an action.")

set(CPACK_DEBIAN_TOLVA-SERVICE_PACKAGE_NAME tolva-service)
set(CPACK_DEBIAN_TOLVA-SERVICE_PACKAGE_SECTION net)
set(CPACK_DEBIAN_TOLVA-SERVICE_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/service/systemd/conffiles)
set(CPACK_DEBIAN_TOLVA-SERVICE_PACKAGE_SUGGESTS "nginx")
set(CPACK_DEBIAN_TOLVA-SERVICE_DESCRIPTION "Tolva desktop tools - crash report service
The web service that the Tolva crash reporter sends its reports to: answers
the reporter's version requests, stores every report in SQLite or PostgreSQL
grouped by crash signature, and serves triage pages and a JSON API to readers
who hold its token. Runs as a hardened systemd service, behind nginx for TLS.")

include(CPack)
