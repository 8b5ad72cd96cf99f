# The layers of src/ and the rule between them: a layer may include the
# headers of the layers it links (directly or through another layer) and no
# others. Every layer target is checked before it compiles, so an include that
# reaches up or sideways fails the build with the file and header named.
#
#   lumatra_layer(TARGET FOLDER)   FOLDER: its headers' prefix below src/,
#                                  e.g. lumatra_swir/core/
#   lumatra_check_layers()         once, after every layer target exists

function(lumatra_layer target folder)
  set_property(TARGET ${target} PROPERTY LUMATRA_LAYER_FOLDER ${folder})
  set_property(GLOBAL APPEND PROPERTY LUMATRA_LAYERS ${target})
endfunction()

# The folders `target` may include from: its own, those of the layers it
# links, and of the layers those pass on publicly (a layer's private links,
# $<LINK_ONLY:...> in its interface, stay its own business).
function(_lumatra_layer_reach target out)
  get_target_property(folder ${target} LUMATRA_LAYER_FOLDER)
  set(reached ${folder})
  get_target_property(pending ${target} LINK_LIBRARIES)
  set(seen "")
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(folder ${current} LUMATRA_LAYER_FOLDER)
    if(folder)
      list(APPEND reached ${folder})
    endif()
    get_target_property(passed ${current} INTERFACE_LINK_LIBRARIES)
    # A target without links gives "passed-NOTFOUND", which would end the
    # walk: while() takes a list ending in -NOTFOUND for false.
    if(NOT passed)
      continue()
    endif()
    foreach(link IN LISTS passed)
      if(NOT link MATCHES "^\\$<LINK_ONLY:")
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${reached} PARENT_SCOPE)
endfunction()

function(lumatra_check_layers)
  get_property(layers GLOBAL PROPERTY LUMATRA_LAYERS)
  set(folders "")
  foreach(layer IN LISTS layers)
    get_target_property(folder ${layer} LUMATRA_LAYER_FOLDER)
    list(APPEND folders ${folder})
  endforeach()
  foreach(layer IN LISTS layers)
    _lumatra_layer_reach(${layer} allowed)
    get_target_property(sources ${layer} SOURCES)
    get_target_property(source_dir ${layer} SOURCE_DIR)
    set(files "")
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE file)
      list(APPEND files ${file})
    endforeach()
    # "|" instead of ";": the lists pass through the build tool's shell.
    list(JOIN allowed "|" allowed_arg)
    list(JOIN folders "|" folders_arg)
    list(JOIN files "|" files_arg)
    set(stamp ${CMAKE_BINARY_DIR}/layers/${layer}.checked)
    add_custom_command(
      OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -DLAYER=${layer} -DALLOWED=${allowed_arg}
              -DGUARDED=${folders_arg} -DFILES=${files_arg} -DSTAMP=${stamp}
              -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake
      DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake
      COMMENT "Checking the includes of layer ${layer}"
      VERBATIM)
    add_custom_target(${layer}_includes DEPENDS ${stamp})
    add_dependencies(${layer} ${layer}_includes)
  endforeach()
endfunction()
