# The Windows executable's resources: the application icon drawn at build time by a small tool
# compiled for the build machine from the agent's own drawing code (the cross compiler's output
# cannot run here), the version record and the manifest, compiled with windres.
set(kv_res_dir ${CMAKE_CURRENT_BINARY_DIR}/resources)
set(kv_icogen ${kv_res_dir}/icogen)
set(kv_ico_file ${kv_res_dir}/kestrovia-agent.ico)
find_program(KV_HOST_CXX NAMES g++ c++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
file(MAKE_DIRECTORY ${kv_res_dir})

set(kv_icon_sources ${PROJECT_SOURCE_DIR}/tools/icogen/icogen.cpp
                    ${PROJECT_SOURCE_DIR}/src/icon/icon.cpp
                    ${PROJECT_SOURCE_DIR}/src/core/png.cpp)
add_custom_command(
  OUTPUT ${kv_icogen}
  COMMAND ${KV_HOST_CXX} -std=c++23 -O2 -I${PROJECT_SOURCE_DIR}/src ${kv_icon_sources}
          -lz -o ${kv_icogen}
  DEPENDS ${kv_icon_sources} ${PROJECT_SOURCE_DIR}/src/icon/icon.h
  COMMENT "Building the icon generator for the build machine")
add_custom_command(
  OUTPUT ${kv_ico_file}
  COMMAND ${kv_icogen} ico ${kv_ico_file}
  DEPENDS ${kv_icogen}
  COMMENT "Drawing the application icon")
# The process tests compare the executable's icon with the drawing through the same tool.
set(KV_HOST_ICOGEN ${kv_icogen} CACHE INTERNAL "")
# The installer shows the same icon on its shortcut and in the list of installed apps.
set(KV_APP_ICON ${kv_ico_file} CACHE INTERNAL "")
# Every program's resources take the icon from here (the next version's too, built elsewhere).
add_custom_target(kv_app_icon DEPENDS ${kv_ico_file})

# kv_add_resources(<version> <dir> <out-var>): the version record and manifest of <version>
# with the one icon, compiled into an object in <dir>; its path goes to <out-var>.
function(kv_add_resources version dir out_var)
  string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)" _ ${version})
  set(kv_version ${version})
  set(kv_ico_file ${KV_APP_ICON})
  set(kv_version_numbers "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3}")
  set(kv_manifest_file ${dir}/kestrovia-agent.manifest)
  set(rc_file ${dir}/kestrovia-agent.rc)
  set(res_obj ${dir}/kestrovia-agent-res.o)
  file(MAKE_DIRECTORY ${dir})
  configure_file(${PROJECT_SOURCE_DIR}/src/app/resources/kestrovia-agent.rc.in ${rc_file} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/src/app/resources/kestrovia-agent.manifest.in
                 ${kv_manifest_file} @ONLY)
  add_custom_command(
    OUTPUT ${res_obj}
    COMMAND ${CMAKE_RC_COMPILER} -O coff -i ${rc_file} -o ${res_obj}
    DEPENDS ${rc_file} ${KV_APP_ICON} ${kv_manifest_file}
    COMMENT "Compiling the executable's resources (version ${version})")
  set_source_files_properties(${res_obj} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  set(${out_var} ${res_obj} PARENT_SCOPE)
endfunction()
