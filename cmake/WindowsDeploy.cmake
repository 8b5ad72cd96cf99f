# Windows deployment: what `cmake --install` puts beside the programs so
# that they run on a Windows machine without Qt or a compiler, and the
# `installer` target that packs that tree into an NSIS setup program.
#
# There is no windeployqt for the cross build, so the list is written out
# here. It was derived from the import tables of the programs, the Qt DLLs
# and the plugins (x86_64-w64-mingw32-objdump -p FILE | grep "DLL Name");
# scripts/windows-installer checks it again on every run: every DLL that an
# installed file imports is either installed too or part of Windows.
#
#   Qt6Core, Qt6Gui, Qt6Widgets, Qt6Network   the Qt modules the programs link
#   platforms/qwindows.dll                     the windowing system (required)
#   tls/qschannelbackend.dll                   TLS and certificates for HTTPS
#                                              (the cert-only backend is only a
#                                              fallback without TLS: left out)
#   imageformats/qico.dll                      the window icon, :/res/icon.ico
#   styles/qwindowsvistastyle.dll              the native look of the widgets
#   libarchive.dll                             unpacking (zlib, bzip2, lzma
#                                              are built into it)
#   libcurl.dll                                HTTP(S) (Schannel, zlib)
#   libstdc++-6, libgcc_s_seh-1, libwinpthread-1   the GCC runtime
#
# Qt6Test is not linked by the programs and not installed.
# Everything lands in ${CMAKE_INSTALL_BINDIR} next to the programs; Qt looks
# for its plugin folders (platforms/, tls/, ...) beside the executable.
if(NOT WIN32)
  return()
endif()

set(_bin ${CMAKE_INSTALL_BINDIR})

install(FILES
  $<TARGET_FILE:Qt6::Core>
  $<TARGET_FILE:Qt6::Gui>
  $<TARGET_FILE:Qt6::Widgets>
  $<TARGET_FILE:Qt6::Network>
  DESTINATION ${_bin})

install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION ${_bin}/platforms)
install(FILES $<TARGET_FILE:Qt6::QSchannelBackendPlugin> DESTINATION ${_bin}/tls)
install(FILES $<TARGET_FILE:Qt6::QICOPlugin> DESTINATION ${_bin}/imageformats)
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION ${_bin}/styles)

# libarchive and the GCC runtime: the DLLs of the dependency prefix (its
# bin/, beside Qt6Core.dll), else the compiler's own runtime folders.
get_target_property(_qtcore_location Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT _qtcore_location)
  get_target_property(_qtcore_location Qt6::Core LOCATION)
endif()
get_filename_component(_qt_bin_dir "${_qtcore_location}" DIRECTORY)
get_filename_component(_compiler_dir "${CMAKE_CXX_COMPILER}" DIRECTORY)
set(_runtime_hints "${_qt_bin_dir}")
if(WIN64_PREFIX)
  list(APPEND _runtime_hints "${WIN64_PREFIX}/bin")
endif()
set(_deploy_dlls)
foreach(_dll libarchive.dll libcurl.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  string(MAKE_C_IDENTIFIER "LUMATRA_DLL_${_dll}" _var)
  find_file(${_var} ${_dll}
    HINTS ${_runtime_hints}
    PATHS "${_compiler_dir}" /usr/lib/gcc/x86_64-w64-mingw32/12-posix
          /usr/x86_64-w64-mingw32/lib
    NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ${_var})
    message(FATAL_ERROR "WindowsDeploy: ${_dll} not found (looked in ${_runtime_hints})")
  endif()
  list(APPEND _deploy_dlls "${${_var}}")
endforeach()
install(FILES ${_deploy_dlls} DESTINATION ${_bin})

# The installer: cmake --install (stripped) into a staging folder, then
# makensis on installer/lumatra-swir.nsi. The result is
# <build>/lumatra-swir-<version>-setup.exe, signed when LUMATRA_SIGN_PFX is
# set in the environment of the build (read when the installer is packed, so a
# packed installer is not signed afterwards: remove it to pack it again).
find_program(LUMATRA_MAKENSIS makensis)
if(LUMATRA_MAKENSIS)
  set(LUMATRA_INSTALLER_FILE
      ${CMAKE_BINARY_DIR}/lumatra-swir-${PROJECT_VERSION}-setup.exe)
  # Packed again only when a program, a deployed DLL or the installer's
  # sources change.
  add_custom_command(
    OUTPUT ${LUMATRA_INSTALLER_FILE}
    COMMAND ${CMAKE_COMMAND}
      -DBUILD_DIR=${CMAKE_BINARY_DIR}
      -DWORK_DIR=${CMAKE_BINARY_DIR}/installer
      -DBIN_DIR=${_bin}
      -DVERSION=${PROJECT_VERSION}
      -DMAKENSIS=${LUMATRA_MAKENSIS}
      -DSCRIPT=${PROJECT_SOURCE_DIR}/installer/lumatra-swir.nsi
      -DSIGN_SCRIPT=${PROJECT_SOURCE_DIR}/installer/sign
      -DOUTPUT=${LUMATRA_INSTALLER_FILE}
      -P ${PROJECT_SOURCE_DIR}/installer/makeinstaller.cmake
    DEPENDS
      lumatra-swir-calib lumatra-swir lumatra-fs
      ${PROJECT_SOURCE_DIR}/installer/lumatra-swir.nsi
      ${PROJECT_SOURCE_DIR}/installer/makeinstaller.cmake
      ${PROJECT_SOURCE_DIR}/installer/sign
      ${PROJECT_SOURCE_DIR}/cmake/WindowsDeploy.cmake
      ${PROJECT_SOURCE_DIR}/res/icon.ico
      ${_deploy_dlls}
    COMMENT "Packing ${LUMATRA_INSTALLER_FILE}"
    USES_TERMINAL
    VERBATIM)
  add_custom_target(installer DEPENDS ${LUMATRA_INSTALLER_FILE})
else()
  message(STATUS "makensis not found: no installer target (Debian: apt-get install nsis)")
endif()
