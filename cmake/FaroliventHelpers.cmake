# Warnings and definitions every target of this project shares.
add_library(fv-options INTERFACE)
target_compile_options(fv-options INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
target_compile_definitions(fv-options INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT QT_USE_QSTRINGBUILDER
  QT_NO_KEYWORDS)
if(FV_SANITIZE)
  # GCC reports false "maybe uninitialized" warnings under the sanitizers.
  target_compile_options(fv-options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined -Wno-maybe-uninitialized)
  target_link_options(fv-options INTERFACE -fsanitize=address,undefined)
endif()

# fv_add_test(<name> SOURCES ... [LIBS ...] [GUI] [LABELS ...] [ENV K=V ...])
# Builds one GoogleTest executable and registers it with CTest.
function(fv_add_test name)
  cmake_parse_arguments(T "GUI" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_GUI)
    target_link_libraries(${name} PRIVATE fv-test-support-gui)
  else()
    target_link_libraries(${name} PRIVATE fv-test-support)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} fv-options)
  target_compile_options(${name} PRIVATE -include ${PROJECT_SOURCE_DIR}/tests/support/qt_printers.h)
  add_test(NAME ${name} COMMAND ${name})
  set(labels ${T_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  set(env QT_QPA_PLATFORM=offscreen ${T_ENV})
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" ENVIRONMENT "${env}" TIMEOUT 300)
endfunction()

# The bounded JSON reader every intake of outside JSON uses: header-only, shared by the app,
# the input helper and the development service without any of them linking another.
add_library(fv-bounded-json INTERFACE)
target_include_directories(fv-bounded-json INTERFACE ${PROJECT_SOURCE_DIR}/common)
target_link_libraries(fv-bounded-json INTERFACE nlohmann_json::nlohmann_json)
