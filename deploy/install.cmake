# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` puts where. The service's run-time folders
# (uploads, progress pages, logs) and its user are made by the package
# (scripts/package.sh) or by hand, as deploy/README.md describes.
include(GNUInstallDirs)

set(QUAXEL_EXTENSION_DIR "lib/quaxel" CACHE STRING
    "Where libquaxel.so goes (relative to the prefix, or absolute)")
set(QUAXEL_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Where quaxel.service goes (relative to the prefix, or absolute)")
set(QUAXEL_APACHE_MODULE_DIR "/usr/lib/apache2/modules" CACHE STRING
    "Where mod_quaxel.so goes: the folder Debian's Apache loads modules from")

set(QUAXEL_DATA_DIR "${CMAKE_INSTALL_DATADIR}/quaxel")
set(QUAXEL_STATE_DIR "${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/lib/quaxel")
set(QUAXEL_LOG_DIR "${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/log/quaxel")
set(QUAXEL_CONFIG_DIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}/quaxel")

function(quaxel_full_path out path)
  if(IS_ABSOLUTE "${path}")
    set(${out} "${path}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${path}" PARENT_SCOPE)
  endif()
endfunction()
quaxel_full_path(QUAXEL_FULL_EXTENSION_DIR "${QUAXEL_EXTENSION_DIR}")
quaxel_full_path(QUAXEL_FULL_DATA_DIR "${QUAXEL_DATA_DIR}")
set(QUAXEL_LIBEXEC_DIR "${CMAKE_INSTALL_LIBEXECDIR}/quaxel")
quaxel_full_path(QUAXEL_FULL_LIBEXEC_DIR "${QUAXEL_LIBEXEC_DIR}")

# The unit, the example configuration, the logrotate file and the unit's
# limits publisher name the installed paths, so they are filled in for this
# prefix.
set(QUAXEL_DEPLOY_OUT "${CMAKE_BINARY_DIR}/deploy")
foreach(file quaxel.service upload.ini quaxel.logrotate publish-limits make-proxy-secret)
  configure_file("${CMAKE_SOURCE_DIR}/deploy/${file}.in" "${QUAXEL_DEPLOY_OUT}/${file}" @ONLY)
endforeach()

install(TARGETS quaxel LIBRARY DESTINATION "${QUAXEL_EXTENSION_DIR}")
if(TARGET quaxel-host)
  install(TARGETS quaxel-host RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()
if(TARGET mod_quaxel)
  quaxel_full_path(QUAXEL_APACHE_MODULE_FULL_DIR "${QUAXEL_APACHE_MODULE_DIR}")
  set(mods "${CMAKE_SOURCE_DIR}/deploy/apache/mods-available")
  configure_file("${mods}/quaxel.load.in" "${QUAXEL_DEPLOY_OUT}/quaxel.load" @ONLY)
  install(TARGETS mod_quaxel LIBRARY DESTINATION "${QUAXEL_APACHE_MODULE_DIR}")
  install(FILES "${QUAXEL_DEPLOY_OUT}/quaxel.load" "${mods}/quaxel.conf"
          DESTINATION "${CMAKE_INSTALL_FULL_SYSCONFDIR}/apache2/mods-available")
  # A whole site with the extension mounted, to include or copy from, and
  # what publishes its form's limits when Apache starts or reloads.
  if(EXISTS "${CMAKE_SOURCE_DIR}/deploy/apache/quaxel.conf")
    install(FILES "${CMAKE_SOURCE_DIR}/deploy/apache/quaxel.conf" DESTINATION "${QUAXEL_DATA_DIR}/apache")
    configure_file("${CMAKE_SOURCE_DIR}/deploy/apache/quaxel-limits.conf.in"
                   "${QUAXEL_DEPLOY_OUT}/quaxel-limits.conf" @ONLY)
    install(FILES "${QUAXEL_DEPLOY_OUT}/quaxel-limits.conf"
            DESTINATION "${QUAXEL_SYSTEMD_UNIT_DIR}/apache2.service.d")
  endif()
endif()

install(DIRECTORY "${CMAKE_SOURCE_DIR}/site/" DESTINATION "${QUAXEL_DATA_DIR}/site"
        PATTERN "*.example" EXCLUDE PATTERN "README.md" EXCLUDE PATTERN "screenshots" EXCLUDE
        PATTERN "vendor" EXCLUDE)
# Of the resumable page's npm install (site/vendor), only Uppy's browser
# bundle, when it was installed before the build.
set(uppy "${CMAKE_SOURCE_DIR}/site/vendor/node_modules/uppy/dist")
if(EXISTS "${uppy}/uppy.min.js")
  install(FILES "${uppy}/uppy.min.js" "${uppy}/uppy.min.css"
          DESTINATION "${QUAXEL_DATA_DIR}/site/vendor/node_modules/uppy/dist")
endif()
install(FILES "${QUAXEL_DEPLOY_OUT}/upload.ini" DESTINATION "${QUAXEL_DATA_DIR}"
        RENAME upload.ini.example)
install(FILES "${CMAKE_SOURCE_DIR}/deploy/nginx/quaxel.conf" DESTINATION "${QUAXEL_DATA_DIR}/nginx")
install(FILES "${QUAXEL_DEPLOY_OUT}/quaxel.service" DESTINATION "${QUAXEL_SYSTEMD_UNIT_DIR}")
install(PROGRAMS "${QUAXEL_DEPLOY_OUT}/publish-limits" "${QUAXEL_DEPLOY_OUT}/make-proxy-secret"
        DESTINATION "${QUAXEL_LIBEXEC_DIR}")
install(FILES "${QUAXEL_DEPLOY_OUT}/quaxel.logrotate"
        DESTINATION "${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d" RENAME quaxel)
# The whole README (configuration, status codes, answers for scripts,
# resumable uploads), with the service's page where its link points.
install(FILES "${CMAKE_SOURCE_DIR}/README.md" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(FILES "${CMAKE_SOURCE_DIR}/deploy/README.md" DESTINATION "${CMAKE_INSTALL_DOCDIR}/deploy")
include("${CMAKE_SOURCE_DIR}/deploy/man/man-pages.cmake")
