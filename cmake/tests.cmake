# One GoogleTest binary per folder below tests/ that holds .cpp files
# (tests/support is shared by all of them): tests/fsops -> test_fsops, linked
# to qm_fsops; tests/platform/gtk -> test_platform_gtk, linked to qm_platform_gtk.
find_package(GTest REQUIRED)
file(GLOB_RECURSE QM_SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
list(FILTER QM_SUPPORT_SOURCES EXCLUDE REGEX "/tests/support/(sql_host|resolver_probe|drag_source|update_driver|exit_driver)")
add_library(quenmarrow_test_support STATIC ${QM_SUPPORT_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
target_include_directories(quenmarrow_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(quenmarrow_test_support PUBLIC qm_error OpenSSL::SSL GTest::gtest GTest::gmock)
target_compile_definitions(quenmarrow_test_support PUBLIC
  QM_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QM_BINARY_DIR="${CMAKE_BINARY_DIR}")

file(GLOB_RECURSE QM_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*.cpp)
list(FILTER QM_TEST_SOURCES EXCLUDE REGEX "/tests/(support|fuzz)/")
set(QM_TEST_DIRS "")
foreach(src ${QM_TEST_SOURCES})
  get_filename_component(dir ${src} DIRECTORY)
  list(APPEND QM_TEST_DIRS ${dir})
endforeach()
list(REMOVE_DUPLICATES QM_TEST_DIRS)

# Test sources that need QM_TEST_BUILD's seams (anchored below tests/).
set(QM_TEST_BUILD_ONLY "/tests/(platform/gtk/window_test|common/random_failure_test|platform/http/[a-z_]+|shell/updater/[a-z_]+|shell/commands/(state_read_failure_test|cloud_[a-z_]+_test)|shell/cloud/[a-z_]+|system/[a-z_]+|cloud/((catalog|download|download_service|sync|sync_bridge|sync_service|upload)/)?[a-z_]+)\\.cpp$")

# Binaries whose tests take minutes in all, and how many parts each runs in.
set(QM_TEST_SHARDS_plans 4)
set(QM_TEST_SHARDS_recovery 4)
set(QM_TEST_SHARDS_service 3)
set(QM_TEST_SHARDS_fsops 3)
set(QM_TEST_SHARDS_reviews 2)
set(QM_TEST_SHARDS_cloud_download 2)
set(QM_TEST_SHARDS_cloud_sync_service 3)
set(QM_TEST_SHARDS_staging 2)
set(QM_TEST_SHARDS_shell_commands 2)

foreach(dir ${QM_TEST_DIRS})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${dir})
  string(REPLACE "/" "_" name ${rel})
  # The window tests need the GTK layer, which a build without the app leaves out.
  if((rel MATCHES "^platform/gtk" AND NOT TARGET qm_platform_gtk) OR (rel MATCHES "^shell/window" AND NOT TARGET qm_shell_window))
    continue()
  endif()
  # The system test runs the application itself.
  if(rel STREQUAL "system" AND NOT TARGET quenmarrow)
    continue()
  endif()
  # Without the window no page is embedded, so the page's own tests have nothing to check.
  if(rel MATCHES "^(assets|config)" AND NOT QM_BUILD_APP)
    continue()
  endif()
  set(target test_${name})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  # Tests that drive the test build's seams are built only in a test build.
  if(NOT QM_TEST_BUILD)
    list(FILTER srcs EXCLUDE REGEX "${QM_TEST_BUILD_ONLY}")
    if(NOT srcs)
      continue()
    endif()
  endif()
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE quenmarrow_test_support GTest::gtest_main)
  # tests/<a>/<b>/... tests qm_<a>_<b> where such a library exists, else qm_<a>.
  string(REGEX MATCH "^[^/]+" top ${rel})
  if(TARGET qm_${name})
    target_link_libraries(${target} PRIVATE qm_${name})
  elseif(TARGET qm_${top})
    target_link_libraries(${target} PRIVATE qm_${top})
  endif()
  if(rel STREQUAL "system")
    # A private session bus with its own Secret Service, and a private display when Xvfb is there.
    add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/scripts/system_session $<TARGET_FILE:${target}>
                                  --gtest_brief=1 WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  elseif(rel STREQUAL "cloud/keychain")
    # Against Secret Services of the script's own, never the user's keyring.
    add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/scripts/private_secret_service $<TARGET_FILE:${target}>
                                  --gtest_brief=1 WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  elseif(DEFINED QM_TEST_SHARDS_${name})
    # The crash tables run for minutes in one binary: split it so its parts run side by side.
    set(shards ${QM_TEST_SHARDS_${name}})
    math(EXPR last "${shards} - 1")
    foreach(index RANGE ${last})
      math(EXPR part "${index} + 1")
      add_test(NAME ${name}.${part} COMMAND ${target} --gtest_brief=1 WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
      set_tests_properties(${name}.${part} PROPERTIES TIMEOUT 600 COST 1000
                           ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
    endforeach()
    continue()
  else()
    add_test(NAME ${name} COMMAND ${target} --gtest_brief=1 WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endforeach()

# The window tests drive real drags from another process (qm_drag_source) with
# the X server's test input, and watch the web view's host name lookups through
# a resolver of their own (qm_resolver_probe, preloaded into its processes).
if(TARGET test_shell_window)
  pkg_check_modules(QM_XTST REQUIRED IMPORTED_TARGET xtst x11)
  add_executable(qm_drag_source ${CMAKE_SOURCE_DIR}/tests/support/drag_source.cpp)
  target_link_libraries(qm_drag_source PRIVATE PkgConfig::QM_GTK)
  add_library(qm_resolver_probe MODULE ${CMAKE_SOURCE_DIR}/tests/support/resolver_probe.cpp)
  target_link_libraries(qm_resolver_probe PRIVATE ${CMAKE_DL_LIBS})
  target_link_libraries(test_shell_window PRIVATE PkgConfig::QM_XTST)
  add_dependencies(test_shell_window qm_drag_source qm_resolver_probe)
  # Its pointer and windows must be the display's only ones while it runs.
  set_tests_properties(shell_window PROPERTIES RUN_SERIAL TRUE)
  target_compile_definitions(test_shell_window PRIVATE
    QM_DRAG_SOURCE="$<TARGET_FILE:qm_drag_source>" QM_RESOLVER_PROBE="$<TARGET_FILE:qm_resolver_probe>")
endif()

# The page's tests run their SQL on this host (scripts/test exports its path).
add_executable(qm_sql_host ${CMAKE_SOURCE_DIR}/tests/support/sql_host.cpp ${CMAKE_SOURCE_DIR}/tests/support/sql_host_guard.cpp)
target_include_directories(qm_sql_host PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(qm_sql_host PRIVATE qm_platform qm_cloud_catalog_sqlite_guard)

# The page's contract test reads record samples written by the core's own
# writers; this test fails when a record changed and the samples were not
# written again (run the contract_samples binary with web/tests/contract/samples).
set(QM_CONTRACT_DIR ${CMAKE_SOURCE_DIR}/web/tests/contract)
if(EXISTS ${QM_CONTRACT_DIR}/native/write_samples.cpp)
  add_executable(contract_samples ${QM_CONTRACT_DIR}/native/write_samples.cpp)
  target_link_libraries(contract_samples PRIVATE qm_models qm_reviews qm_cloud)
  add_test(NAME contract_samples
           COMMAND ${CMAKE_COMMAND} -DWRITER=$<TARGET_FILE:contract_samples>
                   -DSAMPLES=${QM_CONTRACT_DIR}/samples -DOUT=${CMAKE_BINARY_DIR}/contract-samples
                   -P ${CMAKE_SOURCE_DIR}/cmake/check_contract_samples.cmake)
endif()

# The restart tests copy this stand-in application into a folder and let it
# install an update over itself.
if(QM_TEST_BUILD AND TARGET test_shell_updater)
  add_executable(qm_update_driver ${CMAKE_SOURCE_DIR}/tests/support/update_driver.cpp)
  target_link_libraries(qm_update_driver PRIVATE qm_shell)
  add_dependencies(test_shell_updater qm_update_driver)
  target_compile_definitions(test_shell_updater PRIVATE QM_UPDATE_DRIVER="$<TARGET_FILE:qm_update_driver>")
endif()

# The install test lays this build out with cmake --install.
if(TARGET test_platform_gtk)
  target_compile_definitions(test_platform_gtk PRIVATE QM_CMAKE_COMMAND="${CMAKE_COMMAND}")
endif()

# The exit test runs a program that returns from main with the service's watchers running.
if(TARGET test_shell)
  add_executable(qm_exit_driver ${CMAKE_SOURCE_DIR}/tests/support/exit_driver.cpp)
  target_link_libraries(qm_exit_driver PRIVATE qm_shell)
  add_dependencies(test_shell qm_exit_driver)
  target_compile_definitions(test_shell PRIVATE QM_EXIT_DRIVER="$<TARGET_FILE:qm_exit_driver>")
endif()

# The start-up test runs the application itself.
if(TARGET quenmarrow AND TARGET test_shell_window)
  add_dependencies(test_shell_window quenmarrow)
  target_compile_definitions(test_shell_window PRIVATE QM_APPLICATION="$<TARGET_FILE:quenmarrow>")
endif()

# The system test starts the application and gives it real pointer and key input.
if(TARGET test_system)
  if(NOT TARGET PkgConfig::QM_XTST)
    pkg_check_modules(QM_XTST REQUIRED IMPORTED_TARGET xtst x11)
  endif()
  target_sources(test_system PRIVATE ${CMAKE_SOURCE_DIR}/tests/shell/window/test_pointer.cpp
                                     ${CMAKE_SOURCE_DIR}/tests/shell/window/test_drag.cpp)
  target_link_libraries(test_system PRIVATE PkgConfig::QM_XTST PkgConfig::QM_GTK qm_library qm_cloud)
  add_dependencies(test_system quenmarrow qm_drag_source)
  target_compile_definitions(test_system PRIVATE QM_APPLICATION="$<TARGET_FILE:quenmarrow>"
                                                 QM_DRAG_SOURCE="$<TARGET_FILE:qm_drag_source>")
endif()
