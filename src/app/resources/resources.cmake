# The Windows executable's resources: the application icon drawn at build time by a small tool
# compiled for the build machine from the agent's own drawing code (the cross compiler's output
# cannot run here), the version record and the manifest, compiled with windres.
set(kv_res_dir ${CMAKE_CURRENT_BINARY_DIR}/resources)
set(kv_icogen ${kv_res_dir}/icogen)
set(KV_ICO_FILE ${kv_res_dir}/kestrovia-agent.ico)
set(KV_MANIFEST_FILE ${kv_res_dir}/kestrovia-agent.manifest)
set(kv_rc_file ${kv_res_dir}/kestrovia-agent.rc)
set(kv_res_obj ${kv_res_dir}/kestrovia-agent-res.o)
find_program(KV_HOST_CXX NAMES g++ c++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)

file(MAKE_DIRECTORY ${kv_res_dir})
configure_file(${CMAKE_CURRENT_LIST_DIR}/kestrovia-agent.rc.in ${kv_rc_file} @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/kestrovia-agent.manifest.in ${KV_MANIFEST_FILE} @ONLY)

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
  OUTPUT ${KV_ICO_FILE}
  COMMAND ${kv_icogen} ico ${KV_ICO_FILE}
  DEPENDS ${kv_icogen}
  COMMENT "Drawing the application icon")
add_custom_command(
  OUTPUT ${kv_res_obj}
  COMMAND ${CMAKE_RC_COMPILER} -O coff -i ${kv_rc_file} -o ${kv_res_obj}
  DEPENDS ${kv_rc_file} ${KV_ICO_FILE} ${KV_MANIFEST_FILE}
  COMMENT "Compiling the executable's resources")
set_source_files_properties(${kv_res_obj} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
# The process tests compare the executable's icon with the drawing through the same tool.
set(KV_HOST_ICOGEN ${kv_icogen} CACHE INTERNAL "")
# The installer shows the same icon on its shortcut and in the list of installed apps.
set(KV_APP_ICON ${KV_ICO_FILE} CACHE INTERNAL "")
add_custom_target(kv_icogen_host DEPENDS ${kv_icogen})
