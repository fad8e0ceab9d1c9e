# Unity batches by room: a target's sources compile in batches of up to sixteen files of one folder,
# one translation unit a batch, so that the template code those files all instantiate is compiled
# once a batch rather than once a file, and so is the data the sanitizers keep for each of its
# checks (which made the test programs slow to start and to leave). A new file moves only the
# batches of its own folder, where a file-local name it shares with a neighbour shows at once.
# -DCALVORINE_UNITY=OFF compiles each file alone.
option(CALVORINE_UNITY "Compile the sources in batches of one folder's files" ON)
set(CALVORINE_UNITY_BATCH 16)

function(calvorine_unity target)
  if(NOT CALVORINE_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  if(NOT sources)
    return()
  endif()
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  # Generated sources (the interface's assets) compile alone.
  list(FILTER sources EXCLUDE REGEX "^${PROJECT_BINARY_DIR}/")
  list(SORT sources)
  # Counted per folder: a folder's files need not stand together in the sorted list.
  foreach(src IN LISTS sources)
    get_filename_component(src_dir "${src}" DIRECTORY)
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${src_dir}")
    string(MAKE_C_IDENTIFIER "${rel}" folder)
    if(NOT DEFINED files_in_${folder})
      set(files_in_${folder} 0)
    endif()
    math(EXPR batch "${files_in_${folder}} / ${CALVORINE_UNITY_BATCH}")
    set_source_files_properties("${src}" TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${folder}_${batch}")
    math(EXPR files_in_${folder} "${files_in_${folder}} + 1")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
