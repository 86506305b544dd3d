# Installs the build into a fresh prefix and starts the installed programs.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DVERSION=... -DICON_SIZES=16;32 -P InstallTest.cmake
foreach(var BUILD_DIR PREFIX VERSION ICON_SIZES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

file(REMOVE_RECURSE "${PREFIX}")
# A DESTDIR from the caller's environment would send the files elsewhere.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env --unset=DESTDIR "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 300)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}); are all targets built?\n${out}\n${err}")
endif()

set(expected bin/kavrito bin/kavrito-cli bin/kavrito-board share/applications/kavrito.desktop
    share/man/man1/kavrito.1 share/man/man1/kavrito-cli.1 share/man/man1/kavrito-board.1
    share/bash-completion/completions/kavrito-cli lib/udev/rules.d/60-kavrito.rules)
foreach(size ${ICON_SIZES})
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/kavrito.png)
endforeach()
foreach(f ${expected})
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
if(EXISTS "${PREFIX}/bin/kavrito-icon")
  message(FATAL_ERROR "the icon tool is a build helper and must not be installed")
endif()

file(READ "${PREFIX}/share/applications/kavrito.desktop" desktop)
foreach(line "Exec=kavrito" "Icon=kavrito" "Type=Application")
  if(NOT desktop MATCHES "(^|\n)${line}\n")
    message(FATAL_ERROR "kavrito.desktop lacks ${line}")
  endif()
endforeach()

foreach(size ${ICON_SIZES})
  file(READ "${PREFIX}/share/icons/hicolor/${size}x${size}/apps/kavrito.png" head LIMIT 24 HEX)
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

foreach(program kavrito-cli kavrito)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env QT_QPA_PLATFORM=offscreen "${PREFIX}/bin/${program}" --version
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "${program} ${VERSION}\n")
    message(FATAL_ERROR "installed ${program} --version: exit ${rc}, output '${out}', errors '${err}'")
  endif()
endforeach()
message(STATUS "installed into ${PREFIX}: ${expected}")
