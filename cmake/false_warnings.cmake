# g++ 12 at -O2 and above misreads two standard-library patterns as faults. A short literal put
# before a std::string temporary ("[" + std::to_string(n)) reads to it as an overlapping copy
# (-Wrestrict, GCC bug 105329), and the first member added to an empty json::Object as a read or
# write past an empty vector (-Warray-bounds, -Wmaybe-uninitialized, GCC bug 106199). The warning
# stands in the library's header, inlined into the caller, where a pragma around the caller does not
# reach it; so each is silenced in just the file it shows in, for that compiler's optimised builds
# alone. A new warning anywhere else still shows, and fails scripts/run-check.
# (A file given compile options of its own compiles outside its unity batch.)
if(NOT (CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
        AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13 AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$"))
  return()
endif()

# calvorine_false_warning(TARGET WARNING FILE...): FILE, of TARGET, compiles without WARNING.
function(calvorine_false_warning target warning)
  if(NOT TARGET ${target})
    return()
  endif()
  foreach(file IN LISTS ARGN)
    set_property(SOURCE "${PROJECT_SOURCE_DIR}/${file}" TARGET_DIRECTORY ${target}
                 APPEND PROPERTY COMPILE_OPTIONS "-Wno-${warning}")
  endforeach()
endfunction()

calvorine_false_warning(calvorine_core restrict
  core/src/task_values/due_dates.cpp
  core/src/util/replace_file.cpp)
calvorine_false_warning(calvorine_core array-bounds
  core/src/templates/fill.cpp)

calvorine_false_warning(calvorine_index restrict
  index/src/frameworks/frameworks.cpp
  index/src/graph_cache/graph_cache.cpp
  index/src/pack/records.cpp
  index/src/rules/edge_rules.cpp
  index/src/rust_sema/walker_visit.cpp)
calvorine_false_warning(calvorine_index array-bounds
  index/src/facets/facets.cpp)
calvorine_false_warning(calvorine_index maybe-uninitialized
  index/src/change_facets/change_facets.cpp)

calvorine_false_warning(calvorine_machine restrict
  machine/src/case_tools/evidence.cpp
  machine/src/case_tools/fix_report.cpp)
calvorine_false_warning(calvorine_machine array-bounds
  machine/src/case_tools/evidence.cpp
  machine/src/tool_server/approval.cpp)

calvorine_false_warning(asset_pack restrict
  tools/asset_pack.cpp)
calvorine_false_warning(calvorine_lib restrict
  app/src/inbox/reminders.cpp
  app/src/task_templates/missing_analyzer.cpp
  app/src/launch/setup_terminal.cpp
  app/src/tool_handlers/initiative_tools.cpp
  app/src/tool_handlers/steward_check_tools.cpp
  app/src/tool_handlers/steward_choices.cpp
  app/src/tracker_feedback/feedback.cpp)
calvorine_false_warning(calvorine_lib array-bounds
  app/src/shell/menu.cpp
  app/src/task_templates/missing_analyzer.cpp)
calvorine_false_warning(calvorine_lib maybe-uninitialized
  app/src/chat/chat_prompt.cpp
  app/src/registry/projects.cpp
  app/src/sync_host/desktop_observer.cpp)
