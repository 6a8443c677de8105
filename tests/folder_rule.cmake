# The folder rule, checked: every quoted #include of the plug-in, the host
# layer, the tests, the test support, the benchmarks and the examples is held
# to the folder order
#
#     host <- core <- model <- tagging, retarget <- plot, mocap <- plugin
#
# A plug-in folder includes its own headers, the host's public headers
# (host/include, "kvo/...") and those of the folders before it. Folders on
# one step (tagging and retarget, plot and mocap) do not include each other,
# and no folder includes one after it, except through the few headers listed
# in kCrossings below, each the one way two subsystems meet.
#
# Beyond the order: host/include includes only itself; host/src and host/app
# (the host's own code) include host/include and host/src; only the host and
# its own tests (tests/host) include host/src; the benchmarks and the
# examples include no header of tests/ (shared builders live in
# test_support/); no plug-in folder includes tests/, test_support/ or bench/.
#
# An include is resolved as the compiler finds it: beside the including file,
# then from the project's root, host/include, tests/ (for the tests) and
# host/src. An include found nowhere is judged by the folder it names, and
# not at all when it names none (a system header written with quotes).
#
# Usage: cmake -DTAVRO_SOURCE_DIR=<project root> -P folder_rule.cmake
# Exits non-zero, listing every refused include with its file and line.

cmake_minimum_required(VERSION 3.20)

if(NOT TAVRO_SOURCE_DIR)
  message(FATAL_ERROR "folder rule: set TAVRO_SOURCE_DIR to the project's root")
endif()
cmake_path(SET root NORMALIZE "${TAVRO_SOURCE_DIR}")
string(REGEX REPLACE "/$" "" root "${root}")

# ---------------------------------------------------------------- the order
# Step of each plug-in folder; a folder includes folders of lower steps.
set(step_host_include 0)
set(step_core 1)
set(step_model 2)
set(step_tagging 3)
set(step_retarget 3)
set(step_plot 4)
set(step_mocap 4)
set(step_plugin 5)
set(plugin_folders core model tagging retarget plot mocap plugin)

# ---------------------------------------------------------------- crossings
# "<including folder>|<included header>": the only includes against the
# order. Each is a call the subsystems make of each other by design.
set(kCrossings
  # A motion transfer ends in the live retarget's operator set-up.
  "model|retarget/retarget_operators.h"
  # The normalized-motion page reads the live state and its frame range and
  # opens the adjustment and plot pages.
  "model|retarget/retarget_op_state.h"
  "model|retarget/retarget_cache_blob.h"
  "model|retarget/retarget_frame_range.h"
  "model|retarget/retarget_adjust_page.h"
  "model|plot/plot_retarget_page.h"
  # Tagging removes the live set-up and the plot page when the tags are
  # cleaned or a template is applied, and minimizes the rotation-offset
  # panels when its page opens.
  "tagging|retarget/retarget_operators.h"
  "tagging|retarget/rotation_offset_page.h"
  "tagging|plot/plot_retarget_page.h"
  # The retarget workers reach tagging for map files and tag templates, and
  # the set-up's removal clears the tag records.
  "retarget|tagging/map_file.h"
  "retarget|tagging/tag_template.h"
  "retarget|tagging/tag_commands.h"
  "retarget|tagging/tag_properties.h"
  # The set-up and the rig-to-rig page open and remove the plot page.
  "retarget|plot/plot_retarget_page.h"
  # The BVH retarget loads the recording.
  "retarget|mocap/bvh_reader.h"
  # The "Mocap to Rig" wizard hands a live retarget over to the plot page.
  "mocap|plot/plot_retarget_page.h"
)

# ---------------------------------------------------------------- helpers

# The area a project-relative path belongs to: host_include, host_src,
# host_app, a plug-in folder, tests, tests_host, test_support, bench,
# examples; empty for anything else.
function(area_of rel out)
  set(a "")
  if(rel MATCHES "^host/include/")
    set(a host_include)
  elseif(rel MATCHES "^host/src/")
    set(a host_src)
  elseif(rel MATCHES "^host/app/")
    set(a host_app)
  elseif(rel MATCHES "^tests/host/")
    set(a tests_host)
  elseif(rel MATCHES "^([a-z_]+)/")
    set(first "${CMAKE_MATCH_1}")
    if(first IN_LIST plugin_folders OR first MATCHES "^(tests|test_support|bench|examples)$")
      set(a "${first}")
    endif()
  endif()
  set(${out} "${a}" PARENT_SCOPE)
endfunction()

# Why `from` may not include the header `header` of area `to`; empty when it
# may.
function(refusal from to header out)
  set(why "")
  if(to STREQUAL "host_src")
    if(NOT from MATCHES "^(host_src|host_app|tests_host)$")
      set(why "only the host and its own tests include host/src")
    endif()
  elseif(to STREQUAL "host_app")
    if(NOT from STREQUAL "host_app")
      set(why "host/app is the host program's own")
    endif()
  elseif(from STREQUAL "host_include")
    if(NOT to STREQUAL "host_include")
      set(why "the host's public headers include only each other")
    endif()
  elseif(from MATCHES "^(host_src|host_app)$")
    if(NOT to MATCHES "^host_")
      set(why "the host includes nothing of the plug-in")
    endif()
  elseif(to MATCHES "^(tests|tests_host)$")
    if(NOT from MATCHES "^(tests|tests_host)$")
      set(why "only tests include tests/; shared builders belong in test_support/")
    endif()
  elseif(to MATCHES "^(bench|examples)$")
    if(NOT from STREQUAL to)
      set(why "${to}/ is included by nothing else")
    endif()
  elseif(to STREQUAL "test_support")
    if(NOT from MATCHES "^(tests|tests_host|test_support|bench)$")
      set(why "test_support/ is for the tests and the benchmarks")
    endif()
  elseif(from IN_LIST plugin_folders AND to IN_LIST plugin_folders)
    if(NOT from STREQUAL to)
      set(s_from ${step_${from}})
      set(s_to ${step_${to}})
      if(NOT s_to LESS s_from AND NOT "${from}|${header}" IN_LIST kCrossings)
        if(s_to EQUAL s_from)
          set(why "${from} and ${to} are on one step of the folder order (and this is no listed crossing)")
        else()
          set(why "${from} comes before ${to} in the folder order")
        endif()
      endif()
    endif()
  endif()
  set(${out} "${why}" PARENT_SCOPE)
endfunction()

# ---------------------------------------------------------------- the scan
set(scanned host core model tagging retarget plot mocap plugin tests test_support bench examples)
set(globs "")
foreach(d ${scanned})
  foreach(ext h hpp cpp cc)
    list(APPEND globs "${root}/${d}/*.${ext}")
  endforeach()
endforeach()
file(GLOB_RECURSE files LIST_DIRECTORIES false ${globs})

set(refused 0)
set(judged 0)
foreach(file ${files})
  file(RELATIVE_PATH rel "${root}" "${file}")
  area_of("${rel}" from)
  if(from STREQUAL "")
    continue()
  endif()
  get_filename_component(dir "${file}" DIRECTORY)
  set(bases "${dir}" "${root}" "${root}/host/include")
  if(from MATCHES "^tests")
    list(APPEND bases "${root}/tests")
  endif()
  list(APPEND bases "${root}/host/src")

  file(STRINGS "${file}" lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(written "${CMAKE_MATCH_1}")
    set(found "")
    foreach(base ${bases})
      if(EXISTS "${base}/${written}" AND NOT IS_DIRECTORY "${base}/${written}")
        cmake_path(SET found NORMALIZE "${base}/${written}")
        break()
      endif()
    endforeach()
    if(found STREQUAL "")
      # Not on disk (yet, or any more): judged by the folder it names.
      if(NOT written MATCHES "^(host|core|model|tagging|retarget|plot|mocap|plugin|tests|test_support|bench|examples)/")
        continue()
      endif()
      set(found "${root}/${written}")
    endif()
    file(RELATIVE_PATH target "${root}" "${found}")
    area_of("${target}" to)
    if(to STREQUAL "")
      continue()
    endif()
    math(EXPR judged "${judged} + 1")
    refusal("${from}" "${to}" "${target}" why)
    if(NOT why STREQUAL "")
      message("folder rule: ${rel}:${number}: includes \"${written}\" (${target}): ${why}")
      math(EXPR refused "${refused} + 1")
    endif()
  endforeach()
endforeach()

if(refused GREATER 0)
  message(FATAL_ERROR "folder rule: ${refused} of ${judged} includes refused")
endif()
message("folder rule: all ${judged} includes keep the folder order")
