# What a shop installs: the per-user MSI of the Windows program (wixl from msitools) and the
# Debian package of the Linux agent (dpkg-deb). Both carry PROJECT_VERSION. Included after
# src/app, so the agent's target and icon exist.
set(kv_pkg_dir ${PROJECT_SOURCE_DIR}/packaging)

# The version of the second installer the upgrade test installs over the first one: the next
# patch version unless given (it must be newer than PROJECT_VERSION).
set(KV_UPGRADE_TEST_VERSION "" CACHE STRING
    "Version of the newer package the upgrade test installs over this build's (empty: next patch)")
set(kv_upgrade_version ${KV_UPGRADE_TEST_VERSION})
if(NOT kv_upgrade_version)
  string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)" _ ${PROJECT_VERSION})
  math(EXPR kv_next_patch "${CMAKE_MATCH_3} + 1")
  set(kv_upgrade_version "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${kv_next_patch}")
endif()
if(NOT kv_upgrade_version VERSION_GREATER PROJECT_VERSION)
  message(FATAL_ERROR
          "KV_UPGRADE_TEST_VERSION ${kv_upgrade_version} is not newer than ${PROJECT_VERSION}")
endif()

if(WIN32)
  # The installer's custom actions: stopping a running agent, keeping or removing its
  # autostart entry.
  add_library(kv_setup_actions SHARED ${kv_pkg_dir}/windows/setup_actions.cpp)
  target_include_directories(kv_setup_actions PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kv_setup_actions PRIVATE msi winhttp kv_warnings)
  set_target_properties(kv_setup_actions PROPERTIES PREFIX "" OUTPUT_NAME kestrovia-setup-actions)

  find_program(KV_WIXL wixl)
  # Fixed for the life of the product: every version's package upgrades the ones before.
  set(kv_upgrade_code 6F0C5E7A-3B1D-4E8A-9C2F-5A4B7D1E8C30)
  # kv_add_msi(<target> <version> <output> <agent target>): the installer for one version. The
  # product code is derived from the version, so rebuilding a version gives the same product.
  function(kv_add_msi target version output agent)
    string(UUID product_code NAMESPACE ${kv_upgrade_code} NAME ${version}
           TYPE SHA1 UPPER)
    set(wxs ${kv_pkg_dir}/windows/kestrovia-agent.wxs)
    set(stage ${CMAKE_CURRENT_BINARY_DIR}/installer-${version})
    file(MAKE_DIRECTORY ${stage})
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${agent}>
              $<TARGET_FILE:kv_setup_actions> ${KV_APP_ICON} ${stage}
      COMMAND ${KV_WIXL} -a x64 -D Version=${version} -D ProductCode=${product_code}
              -D UpgradeCode=${kv_upgrade_code} -o ${output} ${wxs}
      WORKING_DIRECTORY ${stage}
      DEPENDS ${wxs} ${agent} kv_setup_actions ${KV_APP_ICON}
      COMMENT "Building the Windows installer ${output}")
    add_custom_target(${target} ALL DEPENDS ${output})
  endfunction()

  if(KV_WIXL AND NOT KV_FUZZ)
    set(KV_MSI ${CMAKE_BINARY_DIR}/kestrovia-agent-${PROJECT_VERSION}-x64.msi)
    kv_add_msi(windows_installer ${PROJECT_VERSION} ${KV_MSI} kestrovia-agent)
  endif()
  # The upgrade test's newer installer: the same program with the higher version, linked from
  # this tree's objects with only its version unit and resources built again.
  option(KV_UPGRADE_TEST_BUILD "Build the next version's installer for the upgrade test" ON)
  if(KV_WIXL AND NOT KV_FUZZ AND KV_UPGRADE_TEST_BUILD)
    set(next_dir ${CMAKE_BINARY_DIR}/upgrade-test)
    set(KV_MSI_NEXT ${next_dir}/kestrovia-agent-${kv_upgrade_version}-x64.msi)
    set(KV_AGENT_NEXT ${next_dir}/kestrovia-agent.exe)
    kv_add_agent_executable(kestrovia-agent-next ${kv_upgrade_version} ${next_dir})
    kv_add_msi(upgrade_test_installer ${kv_upgrade_version} ${KV_MSI_NEXT} kestrovia-agent-next)
  endif()
elseif(NOT KV_FUZZ)
  find_program(KV_DPKG_DEB dpkg-deb)
  if(KV_DPKG_DEB)
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE kv_deb_arch
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(KV_DEB ${CMAKE_BINARY_DIR}/kestrovia-agent_${PROJECT_VERSION}_${kv_deb_arch}.deb)
    file(GLOB kv_deb_inputs ${kv_pkg_dir}/debian/*)
    add_custom_command(
      OUTPUT ${KV_DEB}
      COMMAND ${kv_pkg_dir}/debian/build-deb $<TARGET_FILE:kestrovia-agent> ${PROJECT_VERSION}
              ${KV_DEB}
      DEPENDS kestrovia-agent ${kv_deb_inputs}
      COMMENT "Building the Debian package ${KV_DEB}")
    add_custom_target(debian_package ALL DEPENDS ${KV_DEB})
  endif()
endif()
