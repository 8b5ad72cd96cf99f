# Windows resources of an executable: a version resource (VERSIONINFO with
# product, company and version) and an application manifest
# (res/windows/program.manifest.in: Windows 10/11, long paths, per-monitor
# DPI, the UTF-8 code page, asInvoker).
#
#   lumatra_windows_resources(TARGET DESCRIPTION "..." [ICON file.ico])
#
# Nothing on other systems.
set(LUMATRA_PUBLISHER "Norvane Olvix GmbH")
set(LUMATRA_PRODUCT "olvix.lumatra SWIR correction data")

function(lumatra_windows_resources target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION;ICON" "")
  get_target_property(LUMATRA_RC_NAME ${target} OUTPUT_NAME)
  if(NOT LUMATRA_RC_NAME)
    set(LUMATRA_RC_NAME ${target})
  endif()
  set(LUMATRA_RC_DESCRIPTION "${arg_DESCRIPTION}")
  set(LUMATRA_RC_VERSION4 "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(LUMATRA_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  if(arg_ICON)
    set(LUMATRA_RC_ICON_LINE "IDI_ICON1 ICON \"${arg_ICON}\"")
    set(LUMATRA_RC_ICON_NOTE ", and its icon")
  else()
    set(LUMATRA_RC_ICON_LINE "")
    set(LUMATRA_RC_ICON_NOTE "")
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources)
  set(LUMATRA_RC_MANIFEST ${dir}/${LUMATRA_RC_NAME}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/res/windows/program.manifest.in ${LUMATRA_RC_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/res/windows/program.rc.in ${dir}/${LUMATRA_RC_NAME}.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/${LUMATRA_RC_NAME}.rc)
  # The resource compiler does not see the manifest as a dependency.
  set_source_files_properties(${dir}/${LUMATRA_RC_NAME}.rc PROPERTIES
    OBJECT_DEPENDS "${LUMATRA_RC_MANIFEST}")
endfunction()
