# Names of the camera's daemons, services and files that the device preparation uses. They
# become words of shell lines run as root, so only plain names are accepted.

set(UPGRADE_EVENT_DAEMON "onvif_eventd" CACHE STRING "Process name of the ONVIF event daemon")
set(UPGRADE_EVENT_DATABASE_DIR "event_db" CACHE STRING "Event database directory, directly under /mnt/ramdisk/")
set(UPGRADE_SERVICES "recorder;streamer;motion;ptz;onvif_storage;onvif" CACHE STRING
    "Init scripts under /etc/init.d/ stopped in this order (six; the last two: ONVIF storage daemon, ONVIF daemon)")
set(UPGRADE_FRONTEND_CGI "upgrade.cgi" CACHE STRING "Process name of the web upgrade front end (CGI program)")
set(UPGRADE_PACKAGE_UPDATER "pkg_updater" CACHE STRING "Process name of the firmware-package updater")

function(require_plain_name setting value)
  if(NOT value MATCHES "^[A-Za-z0-9._-]+$" OR value MATCHES "^-" OR value STREQUAL "." OR value STREQUAL "..")
    message(FATAL_ERROR "${setting}='${value}' is not a plain name: use letters, digits, '.', '_' and "
                        "'-' only (no slash, blank or shell character, no leading '-', not '.' or '..')")
  endif()
endfunction()

require_plain_name(UPGRADE_EVENT_DAEMON "${UPGRADE_EVENT_DAEMON}")
require_plain_name(UPGRADE_EVENT_DATABASE_DIR "${UPGRADE_EVENT_DATABASE_DIR}")
require_plain_name(UPGRADE_FRONTEND_CGI "${UPGRADE_FRONTEND_CGI}")
require_plain_name(UPGRADE_PACKAGE_UPDATER "${UPGRADE_PACKAGE_UPDATER}")
list(LENGTH UPGRADE_SERVICES service_count)
if(NOT service_count EQUAL 6)
  message(FATAL_ERROR "UPGRADE_SERVICES must name six init scripts, separated by ';' (has ${service_count})")
endif()
set(service_index 0)
foreach(service IN LISTS UPGRADE_SERVICES)
  require_plain_name("UPGRADE_SERVICES" "${service}")
  math(EXPR service_index "${service_index} + 1")
  set(UPGRADE_SERVICE_${service_index} "${service}")
endforeach()

if(NOT CMAKE_SCRIPT_MODE_FILE)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/device_settings.h.in ${CMAKE_BINARY_DIR}/generated/device_settings.h @ONLY)
endif()
