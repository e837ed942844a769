# Run by `cmake --install` (and cpack): writes the host's configuration and
# the systemd units with the paths of the prefix being installed to, so that
# one build installs correctly under /usr, /usr/local or a DESTDIR.
# Set before: TBQ_PACKAGING_DIR (this directory), TBQ_BUILD_DIR, TBQ_STATE_DIR,
# TBQ_UNIT_DIR (relative to the prefix) and TBQ_BINDIR (as GNUInstallDirs
# names it, relative).
set(prefix "${CMAKE_INSTALL_PREFIX}")
# GNUInstallDirs' rule for the configuration directory.
if(prefix STREQUAL "/usr")
  set(sysconfdir "/etc")
elseif(prefix MATCHES "^/opt/(.*)")
  set(sysconfdir "/etc/opt/${CMAKE_MATCH_1}")
else()
  set(sysconfdir "${prefix}/etc")
endif()
set(CMAKE_INSTALL_FULL_SYSCONFDIR "${sysconfdir}")
set(CMAKE_INSTALL_FULL_BINDIR "${prefix}/${TBQ_BINDIR}")

# A directory of this installation's own: cpack and `cmake --install` of one
# build may run at once.
string(RANDOM LENGTH 12 tag)
set(work "${TBQ_BUILD_DIR}/install-config-${tag}")
file(READ "${TBQ_PACKAGING_DIR}/systemd/hardening.conf" TBQ_UNIT_HARDENING)
string(STRIP "${TBQ_UNIT_HARDENING}" TBQ_UNIT_HARDENING)
configure_file("${TBQ_PACKAGING_DIR}/tbqhost.conf.in" "${work}/tbqhost.conf" @ONLY)
configure_file("${TBQ_PACKAGING_DIR}/systemd/tbqhost.service.in" "${work}/tbqhost.service" @ONLY)
configure_file("${TBQ_PACKAGING_DIR}/systemd/tbqhost@.service.in" "${work}/tbqhost@.service" @ONLY)
configure_file("${TBQ_PACKAGING_DIR}/systemd/tbqleague.service.in" "${work}/tbqleague.service" @ONLY)

# A sysop's edited settings are never replaced: a fresh installation (and
# the package's staging directory) gets them, a later one leaves them.
foreach(file "${work}/tbqhost.conf" "${TBQ_PACKAGING_DIR}/users.txt")
  get_filename_component(name "${file}" NAME)
  if(EXISTS "$ENV{DESTDIR}${sysconfdir}/tbquombl/${name}")
    message(STATUS "Kept: $ENV{DESTDIR}${sysconfdir}/tbquombl/${name}")
  else()
    file(INSTALL "${file}" DESTINATION "${sysconfdir}/tbquombl")
  endif()
endforeach()
file(INSTALL "${work}/tbqhost.service" "${work}/tbqhost@.service" "${TBQ_PACKAGING_DIR}/systemd/tbqhost.socket"
     "${work}/tbqleague.service" "${TBQ_PACKAGING_DIR}/systemd/tbqleague.timer"
     "${TBQ_PACKAGING_DIR}/systemd/tbqleague.path" DESTINATION "${prefix}/${TBQ_UNIT_DIR}")
file(REMOVE_RECURSE "${work}")
