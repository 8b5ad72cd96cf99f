# Packs the Windows installer (run by the `installer` target, see
# cmake/WindowsDeploy.cmake):
#   1. cmake --install BUILD_DIR --strip into WORK_DIR/staging;
#   2. signs every program of the staged tree when a certificate is
#      configured (installer/sign, LUMATRA_SIGN_PFX; see docs/windows.md);
#   3. writes the lists of what the installer puts down (files.nsh) and what
#      the uninstaller removes (uninstall.nsh), both from the staged tree, so
#      that the uninstaller removes exactly what was installed;
#      Every step in them is followed by a check of NSIS's error flag, so
#      that a file that could not be written or removed is named at the end;
#   4. makensis SCRIPT -> OUTPUT (which signs the uninstaller and the
#      installer too when a certificate is configured).
foreach(var BUILD_DIR WORK_DIR BIN_DIR VERSION MAKENSIS SCRIPT SIGN_SCRIPT OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "makeinstaller.cmake: ${var} is not set")
  endif()
endforeach()

set(staging ${WORK_DIR}/staging)
file(REMOVE_RECURSE ${staging})
execute_process(
  COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${staging} --strip
  OUTPUT_QUIET
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install into ${staging} failed")
endif()

# Everything in the staged program folder goes to $INSTDIR, in the same layout.
set(root ${staging}/${BIN_DIR})
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "nothing was installed into ${root}")
endif()

# Signing: every .exe of ours. The DLLs are all third-party (Qt, libcurl,
# libarchive, the GCC runtime) and stay as their makers shipped them.
set(sign_define)
if(DEFINED ENV{LUMATRA_SIGN_PFX} AND NOT "$ENV{LUMATRA_SIGN_PFX}" STREQUAL "")
  if(NOT EXISTS "$ENV{LUMATRA_SIGN_PFX}" OR NOT EXISTS "$ENV{LUMATRA_SIGN_PASSWORD_FILE}")
    message(FATAL_ERROR "LUMATRA_SIGN_PFX and LUMATRA_SIGN_PASSWORD_FILE must name existing files")
  endif()
  file(GLOB_RECURSE programs LIST_DIRECTORIES false ${root}/*.exe)
  execute_process(COMMAND bash ${SIGN_SCRIPT} ${programs} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "signing the staged programs failed")
  endif()
  set(sign_define "-DSIGN=bash \"${SIGN_SCRIPT}\"")
  message(STATUS "Installer: signing with $ENV{LUMATRA_SIGN_PFX}")
else()
  message(STATUS "Installer: not signed (LUMATRA_SIGN_PFX is not set)")
endif()

set(install_lines "; Written by installer/makeinstaller.cmake from ${root}\n")
set(uninstall_lines "${install_lines}")
# One SetOutPath per folder: the top folder (".") first, then the subfolders.
set(dirs)
foreach(file IN LISTS files)
  get_filename_component(dir "${file}" DIRECTORY)
  if(dir STREQUAL "")
    set(dir ".")
  endif()
  list(APPEND dirs "${dir}")
endforeach()
list(REMOVE_DUPLICATES dirs)
list(SORT dirs)
foreach(dir IN LISTS dirs)
  string(REPLACE "/" "\\" windows_dir "${dir}")
  if(dir STREQUAL ".")
    set(out_dir "$INSTDIR")
  else()
    set(out_dir "$INSTDIR\\${windows_dir}")
  endif()
  string(APPEND install_lines "ClearErrors\nSetOutPath \"${out_dir}\"\n"
    "!insertmacro CheckStep \"creating ${out_dir}\"\n")
  foreach(file IN LISTS files)
    get_filename_component(file_dir "${file}" DIRECTORY)
    if(file_dir STREQUAL "")
      set(file_dir ".")
    endif()
    if(file_dir STREQUAL dir)
      string(REPLACE "/" "\\" windows_file "${file}")
      string(APPEND install_lines "ClearErrors\nFile \"${root}/${file}\"\n"
        "!insertmacro CheckStep \"writing $INSTDIR\\${windows_file}\"\n")
      string(APPEND uninstall_lines "ClearErrors\nDelete \"$INSTDIR\\${windows_file}\"\n"
        "!insertmacro CheckStep \"deleting $INSTDIR\\${windows_file}\"\n")
    endif()
  endforeach()
endforeach()
list(REMOVE_ITEM dirs ".")
# Folders deepest first; RMDir without /r removes a folder only when it is
# empty, so nothing that someone else put there is lost.
list(REVERSE dirs)
foreach(dir IN LISTS dirs)
  string(REPLACE "/" "\\" windows_dir "${dir}")
  string(APPEND uninstall_lines "ClearErrors\nRMDir \"$INSTDIR\\${windows_dir}\"\n"
    "!insertmacro CheckStep \"removing the folder $INSTDIR\\${windows_dir}\"\n")
endforeach()
file(WRITE ${WORK_DIR}/files.nsh "${install_lines}")
file(WRITE ${WORK_DIR}/uninstall.nsh "${uninstall_lines}")

file(REMOVE ${OUTPUT})
execute_process(
  COMMAND ${MAKENSIS} -V2 -NOCD
    -DVERSION=${VERSION}
    -DFILES_NSH=${WORK_DIR}/files.nsh
    -DUNINSTALL_NSH=${WORK_DIR}/uninstall.nsh
    -DSTAGED_DIR=${root}
    -DOUTFILE=${OUTPUT}
    ${sign_define}
    ${SCRIPT}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT EXISTS ${OUTPUT})
  message(FATAL_ERROR "makensis failed (${result})")
endif()
file(SIZE ${OUTPUT} size)
math(EXPR kib "${size} / 1024")
message(STATUS "Installer: ${OUTPUT} (${kib} KiB)")
