# Installs BUILD_DIR into PREFIX and checks what landed there (cmake -P; see CMakeLists.txt).
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${out}")
endif()

set(expected bin/vidreld bin/vidrelctl share/doc/vidrel/examples/70-vidrel.rules)
if(WITH_APP)
  list(APPEND expected bin/tavisk3 share/applications/tavisk3.desktop
       share/icons/hicolor/scalable/apps/tavisk3.svg)
endif()
if(WITH_GST)
  list(APPEND expected bin/vidrel-rtsp ${GST_PLUGIN_DIR}/libgstvidrel.so)
endif()
if(WITH_PIPEWIRE)
  list(APPEND expected bin/vidrel-pipewire)
endif()
foreach(file IN LISTS expected)
  if(NOT EXISTS ${PREFIX}/${file})
    message(SEND_ERROR "not installed: ${file}")
  endif()
endforeach()
foreach(program IN ITEMS vidreld vidrelctl tavisk3 vidrel-rtsp vidrel-pipewire)
  execute_process(COMMAND test -x ${PREFIX}/bin/${program} RESULT_VARIABLE status)
  if(EXISTS ${PREFIX}/bin/${program} AND NOT status EQUAL 0)
    message(SEND_ERROR "bin/${program} is not executable")
  endif()
endforeach()

# The installed plugin loads from its folder (the one GStreamer scans for a user's own plugins
# under the prefix ~/.local).
if(WITH_GST)
  execute_process(COMMAND env GST_PLUGIN_PATH=${PREFIX}/${GST_PLUGIN_DIR}
                          GST_REGISTRY=${PREFIX}/gst-registry.bin gst-inspect-1.0 vidrelsrc
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0 OR NOT out MATCHES "vidrel camera source")
    message(SEND_ERROR "the installed plugin does not load (${status}):\n${out}")
  endif()
endif()

# The installed program runs from the prefix, away from the build tree.
execute_process(COMMAND ${PREFIX}/bin/vidrelctl --version RESULT_VARIABLE status
                OUTPUT_VARIABLE version ERROR_VARIABLE version)
if(NOT status EQUAL 0 OR NOT version STREQUAL "vidrelctl ${VERSION}\n")
  message(SEND_ERROR "bin/vidrelctl --version: status ${status}, printed '${version}'")
endif()

# The user services start the programs of this prefix.
set(units vidreld)
if(WITH_PIPEWIRE)
  list(APPEND units vidrel-pipewire)
endif()
foreach(unit IN LISTS units)
  set(file ${PREFIX}/share/systemd/user/${unit}.service)
  if(NOT EXISTS ${file})
    message(SEND_ERROR "not installed: share/systemd/user/${unit}.service")
    continue()
  endif()
  file(STRINGS ${file} exec REGEX "^ExecStart=")
  if(NOT exec STREQUAL "ExecStart=${PREFIX}/bin/${unit}")
    message(SEND_ERROR "${unit}.service starts '${exec}', not ${PREFIX}/bin/${unit}")
  endif()
  find_program(SYSTEMD_ANALYZE systemd-analyze)
  if(SYSTEMD_ANALYZE)
    file(MAKE_DIRECTORY ${PREFIX}/run)
    execute_process(COMMAND env XDG_RUNTIME_DIR=${PREFIX}/run ${SYSTEMD_ANALYZE} verify --user
                            ${file} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status EQUAL 0)
      message(SEND_ERROR "systemd-analyze verify ${unit}.service (${status}):\n${out}")
    endif()
  endif()
endforeach()

# The udev example is the rule the README tells the user to save.
file(STRINGS ${PREFIX}/share/doc/vidrel/examples/70-vidrel.rules rule REGEX "^SUBSYSTEM")
file(STRINGS ${SOURCE_DIR}/README.md readme REGEX "^    SUBSYSTEM")
string(STRIP "${readme}" readme)
if(NOT rule STREQUAL readme)
  message(SEND_ERROR "the installed udev rule differs from the README's:\n${rule}\n${readme}")
endif()

if(WITH_APP)
  # The menu entry starts the installed program and shows the installed icon.
  set(entry ${PREFIX}/share/applications/tavisk3.desktop)
  file(STRINGS ${entry} exec REGEX "^Exec=")
  file(STRINGS ${entry} icon REGEX "^Icon=")
  if(NOT exec STREQUAL "Exec=tavisk3" OR NOT icon STREQUAL "Icon=tavisk3")
    message(SEND_ERROR "the desktop entry names '${exec}' and '${icon}'")
  endif()
  find_program(VALIDATE desktop-file-validate)
  if(VALIDATE)
    execute_process(COMMAND ${VALIDATE} ${entry} RESULT_VARIABLE status OUTPUT_VARIABLE out
                    ERROR_VARIABLE out)
    if(NOT status EQUAL 0 OR NOT out STREQUAL "")
      message(SEND_ERROR "desktop-file-validate ${entry}:\n${out}")
    endif()
  else()
    message(STATUS "desktop-file-validate not found: the desktop entry is not validated")
  endif()
endif()
