# Installs each install component of the build (one per Debian package, as
# debian/rules does) into its own fresh prefix, checks the exact file lists,
# the desktop integration files and that the installed programs start.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DVERSION=... -DICON_SIZES=16;32 -DAPP_ID=...
#         -DSOURCE_DIR=... -P InstallTest.cmake
foreach(var BUILD_DIR PREFIX VERSION ICON_SIZES APP_ID SOURCE_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

set(expected_kavrito-cli
    bin/kavrito-cli bin/kavrito-board
    share/man/man1/kavrito-cli.1 share/man/man1/kavrito-board.1
    share/bash-completion/completions/kavrito-cli
    lib/udev/rules.d/60-kavrito.rules)
set(expected_kavrito
    bin/kavrito share/man/man1/kavrito.1
    share/applications/${APP_ID}.desktop share/metainfo/${APP_ID}.metainfo.xml)
foreach(size ${ICON_SIZES})
  list(APPEND expected_kavrito share/icons/hicolor/${size}x${size}/apps/kavrito.png)
endforeach()
# Whatever has no component would be in neither package.
set(expected_Unspecified)

file(REMOVE_RECURSE "${PREFIX}")
foreach(component kavrito-cli kavrito Unspecified)
  # A DESTDIR from the caller's environment would send the files elsewhere.
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env --unset=DESTDIR
            "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --component ${component} --prefix "${PREFIX}/${component}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 300)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install --component ${component} failed (${rc}); are all targets built?\n${out}\n${err}")
  endif()
  set(installed)
  if(EXISTS "${PREFIX}/${component}")
    file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${PREFIX}/${component}" "${PREFIX}/${component}/*")
  endif()
  set(want ${expected_${component}})
  list(SORT installed)
  list(SORT want)
  if(NOT "${installed}" STREQUAL "${want}")
    set(missing ${want})
    set(extra ${installed})
    if(installed)
      list(REMOVE_ITEM missing ${installed})
    endif()
    if(want)
      list(REMOVE_ITEM extra ${want})
    endif()
    message(FATAL_ERROR "component ${component}: missing '${missing}', not expected '${extra}'")
  endif()
endforeach()
set(cli "${PREFIX}/kavrito-cli")
set(gui "${PREFIX}/kavrito")

file(READ "${gui}/share/applications/${APP_ID}.desktop" desktop)
foreach(line "Exec=kavrito" "Icon=kavrito" "Type=Application")
  if(NOT desktop MATCHES "(^|\n)${line}\n")
    message(FATAL_ERROR "${APP_ID}.desktop lacks ${line}")
  endif()
endforeach()

# The software centre joins the metainfo, the desktop file and the running
# window by one id; its release and the Debian changelog name this version.
file(READ "${gui}/share/metainfo/${APP_ID}.metainfo.xml" metainfo)
foreach(pattern "<id>${APP_ID}</id>" "<launchable type=\"desktop-id\">${APP_ID}.desktop</launchable>"
        "<release version=\"${VERSION}\"" "<binary>kavrito</binary>" "<binary>kavrito-cli</binary>"
        "<binary>kavrito-board</binary>" "/docs/screenshot.png</image>" "<content_rating type=\"oars-1.1\"")
  string(FIND "${metainfo}" "${pattern}" at)
  if(at LESS 0)
    message(FATAL_ERROR "${APP_ID}.metainfo.xml lacks ${pattern}")
  endif()
endforeach()
file(STRINGS "${SOURCE_DIR}/src/gui/main.cpp" desktop_name REGEX "setDesktopFileName")
if(NOT desktop_name MATCHES "\"${APP_ID}\"")
  message(FATAL_ERROR "the window's desktop file name is not ${APP_ID}: ${desktop_name}")
endif()
file(STRINGS "${SOURCE_DIR}/debian/changelog" changelog LIMIT_COUNT 1)
if(NOT changelog MATCHES "^kavrito \\(${VERSION}\\) ")
  message(FATAL_ERROR "debian/changelog does not start with version ${VERSION}: ${changelog}")
endif()
if(NOT EXISTS "${SOURCE_DIR}/docs/screenshot.png")
  message(FATAL_ERROR "the metainfo's screenshot docs/screenshot.png is not in the tree")
endif()

# The validators, where installed (scripts/install-deps.sh installs both).
find_program(APPSTREAMCLI appstreamcli)
if(APPSTREAMCLI)
  execute_process(COMMAND "${APPSTREAMCLI}" validate --no-net "${gui}/share/metainfo/${APP_ID}.metainfo.xml"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "appstreamcli validate: exit ${rc}\n${out}\n${err}")
  endif()
else()
  message(STATUS "appstreamcli not found: the metainfo is not validated")
endif()
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
if(DESKTOP_FILE_VALIDATE)
  execute_process(COMMAND "${DESKTOP_FILE_VALIDATE}" "${gui}/share/applications/${APP_ID}.desktop"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  # It exits 0 on hints and warnings too: any line it prints is a finding.
  if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    message(FATAL_ERROR "desktop-file-validate: exit ${rc}\n${out}\n${err}")
  endif()
else()
  message(STATUS "desktop-file-validate not found: the desktop file is not validated")
endif()

foreach(size ${ICON_SIZES})
  file(READ "${gui}/share/icons/hicolor/${size}x${size}/apps/kavrito.png" head LIMIT 24 HEX)
  # PNG signature, then the IHDR width as a 32-bit big-endian number.
  string(SUBSTRING "${head}" 0 16 signature)
  string(SUBSTRING "${head}" 32 8 width)
  math(EXPR want "${size}" OUTPUT_FORMAT HEXADECIMAL)
  string(REPLACE "0x" "" want "${want}")
  string(LENGTH "${want}" n)
  while(n LESS 8)
    string(PREPEND want "0")
    math(EXPR n "${n} + 1")
  endwhile()
  if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT width STREQUAL want)
    message(FATAL_ERROR "icon ${size}x${size} is not a ${size} pixel wide PNG (${head})")
  endif()
endforeach()

# The headless package must load no GUI toolkit or display library, and its
# programs must start with no display at all.
find_program(LDD ldd)
foreach(program kavrito-cli kavrito-board)
  if(LDD)
    execute_process(COMMAND "${LDD}" "${cli}/bin/${program}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "ldd ${program}: exit ${rc}\n${err}")
    endif()
    if(out MATCHES "(libQt6(Gui|Widgets|OpenGL|XcbQpa|WaylandClient)|libX11|libxcb|libGL|libEGL|libOpenGL|libwayland)[^ ]*")
      message(FATAL_ERROR "${program} loads the display library ${CMAKE_MATCH_0}:\n${out}")
    endif()
  endif()
endforeach()
foreach(run "kavrito-cli;targets" "kavrito-board;--help")
  list(POP_FRONT run program)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
            "${cli}/bin/${program}" ${run}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  if(NOT rc EQUAL 0 OR out STREQUAL "")
    message(FATAL_ERROR "installed ${program} ${run} without a display: exit ${rc}, output '${out}', errors '${err}'")
  endif()
endforeach()

foreach(program kavrito-cli kavrito)
  set(prefix "${cli}")
  if(program STREQUAL "kavrito")
    set(prefix "${gui}")
  endif()
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env QT_QPA_PLATFORM=offscreen "${prefix}/bin/${program}" --version
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "${program} ${VERSION}\n")
    message(FATAL_ERROR "installed ${program} --version: exit ${rc}, output '${out}', errors '${err}'")
  endif()
endforeach()
message(STATUS "installed into ${PREFIX}: kavrito-cli: ${expected_kavrito-cli}; kavrito: ${expected_kavrito}")
