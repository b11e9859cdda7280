# Builds a folder of files into the executable: lane_embed_tree generates, at build time, one C++
# source that holds every file of the folder (through the assembler's .incbin, so a file's bytes
# are never turned into text) and a function that lists them as ui::EmbeddedFile records (name
# relative to the folder, bytes, size). ui::EmbeddedFS serves such a list as a read-only tree.
#
#   lane_embed_tree(<out-var> ROOT <folder> NAMESPACE <c++ namespace> FUNCTION <name>)
#
# <out-var> receives the generated source's path, to be added to a module's SOURCES; the module
# must link ui. Files and folders whose names begin with "." or "_" are left out. The folder is
# listed when CMake configures (a file added or removed makes the build configure again); a
# changed file makes the source be generated and compiled again. A missing folder is an empty
# tree. With FILES the names are given instead of listed: files another build step makes (the
# step's outputs must be those paths, in the same folder's CMakeLists).
set(LANE_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedTree.cmake)

function(lane_embed_tree out_var)
  cmake_parse_arguments(E "" "ROOT;NAMESPACE;FUNCTION" "FILES" ${ARGN})
  get_filename_component(root ${E_ROOT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set(files ${E_FILES})
  if(NOT E_FILES AND IS_DIRECTORY ${root})
    file(GLOB_RECURSE found LIST_DIRECTORIES false CONFIGURE_DEPENDS RELATIVE ${root} ${root}/*)
    foreach(name ${found})
      if(NOT "/${name}" MATCHES "/[._]")
        list(APPEND files ${name})
      endif()
    endforeach()
  endif()
  list(SORT files)
  set(deps)
  foreach(name ${files})
    list(APPEND deps ${root}/${name})
  endforeach()
  string(REPLACE "::" "_" symbol "${E_NAMESPACE}_${E_FUNCTION}")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embed/${symbol}.cpp)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/embed/${symbol}.files)
  string(REPLACE ";" "\n" listed "${files}")
  file(CONFIGURE OUTPUT ${list_file} CONTENT "${listed}\n")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DROOT=${root} -DLIST=${list_file} -DOUT=${out} -DNAMESPACE=${E_NAMESPACE}
            -DFUNCTION=${E_FUNCTION} -DSYMBOL=${symbol} -P ${LANE_EMBED_SCRIPT}
    DEPENDS ${deps} ${list_file} ${LANE_EMBED_SCRIPT}
    COMMENT "Embedding ${E_ROOT} as ${E_NAMESPACE}::${E_FUNCTION}"
    VERBATIM)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()
