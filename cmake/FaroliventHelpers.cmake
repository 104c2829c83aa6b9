# Warnings and definitions every target of this project shares.
add_library(fv-options INTERFACE)
target_compile_options(fv-options INTERFACE -Wall -Wextra -Wno-missing-field-initializers
  -Wnon-virtual-dtor -Woverloaded-virtual $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>)
target_compile_definitions(fv-options INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT QT_USE_QSTRINGBUILDER
  QT_NO_KEYWORDS QT_NO_CAST_FROM_BYTEARRAY)
# CI builds with -Werror (scripts/test and scripts/fuzz set this when CI=true), so that a new
# warning fails the build instead of scrolling past.
option(FV_WERROR "Treat compiler warnings as errors" OFF)
if(FV_WERROR)
  target_compile_options(fv-options INTERFACE -Werror)
endif()
if(FV_SANITIZE)
  target_compile_options(fv-options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  target_link_options(fv-options INTERFACE -fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC reports false "maybe uninitialized" warnings under the sanitizers.
    target_compile_options(fv-options INTERFACE -Wno-maybe-uninitialized)
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Clang 14 cannot emit the function-type check for coroutine frames ("Cannot represent a
    # difference across sections"): that one check is off.
    target_compile_options(fv-options INTERFACE -fno-sanitize=function)
  endif()
endif()

# With the fuzz targets in the same build (FV_WITH_FUZZERS), the code they reach carries libFuzzer's
# coverage instrumentation: fv_fuzz_instrument(<target>...). Elsewhere the sanitizers' runtime
# answers the instrumentation's calls and ignores them.
if(FV_WITH_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT FV_SANITIZE)
    message(FATAL_ERROR "FV_WITH_FUZZERS needs clang (CMAKE_CXX_COMPILER=clang++) and FV_SANITIZE=ON")
  endif()
endif()
function(fv_fuzz_instrument)
  if(FV_WITH_FUZZERS)
    foreach(target ${ARGN})
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    endforeach()
  endif()
endfunction()

# fv_add_test(<name> SOURCES ... [LIBS ...] [GUI] [SLOW] [APART] [LABELS ...] [ENV K=V ...])
# Builds one GoogleTest executable and registers it with CTest. A test of the App's libraries
# links the test doubles too (tests/CMakeLists.txt). A SLOW test starts before the others when
# ctest has no timings of its own yet (a fresh build), so that it does not run alone at the end.
# The files of a test compile in batches (fv_batch_sources) unless it says APART: its files
# define helpers of the same names.
function(fv_add_test name)
  cmake_parse_arguments(T "GUI;SLOW;APART" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # Most tests declare no QObject of their own: without moc they save a scan and an empty
  # compile each. Moc looks into the listed files and the headers beside a source of the same
  # name, and so does this. It is decided when the project is configured, which scripts/build
  # does every time: a test that gains a QObject gets moc with the next configure.
  set(moc_inputs)
  foreach(source ${T_SOURCES})
    get_filename_component(path ${source} ABSOLUTE)
    list(APPEND moc_inputs ${path})
    if(path MATCHES "\\.(cpp|cc|cxx)$")
      get_filename_component(dir ${path} DIRECTORY)
      get_filename_component(stem ${path} NAME_WE)
      list(APPEND moc_inputs ${dir}/${stem}.h ${dir}/${stem}_p.h ${dir}/${stem}.hpp)
    endif()
  endforeach()
  set(needs_moc OFF)
  foreach(path ${moc_inputs})
    if(EXISTS ${path})
      file(STRINGS ${path} declares REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|Q_PLUGIN_METADATA|\\.moc\"" LIMIT_COUNT 1)
      if(declares)
        set(needs_moc ON)
        break()
      endif()
    endif()
  endforeach()
  if(NOT needs_moc)
    set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  endif()
  set(uses_core OFF)
  foreach(product farolivent-core farolivent-app farolivent-shell-platform)
    if(product IN_LIST T_LIBS)
      target_link_libraries(${name} PRIVATE fv-test-doubles)
      set(uses_core ON)
      break()
    endif()
  endforeach()
  if(T_GUI)
    target_link_libraries(${name} PRIVATE fv-test-support-gui)
  else()
    target_link_libraries(${name} PRIVATE fv-test-support)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} fv-options)
  if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
    target_compile_options(${name} PRIVATE -include ${PROJECT_SOURCE_DIR}/tests/support/qt_printers.h)
  elseif(uses_core AND TARGET fv-test-desk-headers)
    # The same with the desk's headers (tests/CMakeLists.txt).
    target_precompile_headers(${name} REUSE_FROM fv-test-desk-headers)
    target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-pthread>)
  else()
    # GoogleTest, Qt, JSON and the readable Qt printers, compiled once for every test
    # (tests/CMakeLists.txt). A header given with -include would come before them and void them.
    target_precompile_headers(${name} REUSE_FROM fv-test-headers)
    target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-pthread>)
  endif()
  if(NOT T_APART)
    fv_batch_sources(${name})
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set(labels ${T_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  set(env QT_QPA_PLATFORM=offscreen ${T_ENV})
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" ENVIRONMENT "${env}" TIMEOUT 300)
  if(T_SLOW)
    set_tests_properties(${name} PROPERTIES COST 1000)
  endif()
endfunction()

# The bounded JSON reader every intake of outside JSON uses: header-only, shared by the app,
# the input helper and the development service without any of them linking another.
add_library(fv-bounded-json INTERFACE)
target_include_directories(fv-bounded-json INTERFACE ${PROJECT_SOURCE_DIR}/common)
target_link_libraries(fv-bounded-json INTERFACE nlohmann_json::nlohmann_json)

# fv_moc_follows_sources(<target> <sources...>)
# The Automatic MOC step of a target reruns only when an input it already knows changes (the
# headers it read, the list files of the target's directory), so a header that a folder's glob
# picks up for the first time would get no moc. The source list goes into a list file of the
# directory that changes exactly when the list does, which makes the step run again.
function(fv_moc_follows_sources target)
  set(listing ${ARGN})
  list(SORT listing)
  list(JOIN listing "\n#   " listing)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}-sources.cmake)
  file(CONFIGURE OUTPUT ${file} CONTENT "# The sources of ${target}:\n#   ${listing}\n")
  include(${file})
endfunction()

# Most of a fresh build's time goes into the Qt, QCoro and JSON headers that every file of a
# library includes again. fv_batch_sources(<target>...) compiles the targets' sources in batches of
# FV_UNITY_BATCH_SIZE files, each batch one translation unit, so that those headers are read once
# a batch. A file that cannot share a unit with its neighbours sets SKIP_UNITY_BUILD_INCLUSION.
option(FV_UNITY_BUILD "Compile the libraries' sources in batches: a fresh build takes far less time" ON)
set(FV_UNITY_BATCH_SIZE 8 CACHE STRING "Source files in one batch of a batched build")
# GCC takes every source file of a batch for a header, and so warns about each class or coroutine
# frame of a file that holds a type from that file's anonymous namespace: in a batch that warning
# says nothing, so batched targets go without it.
function(fv_batch_sources)
  if(FV_UNITY_BUILD)
    set_target_properties(${ARGN} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${FV_UNITY_BATCH_SIZE})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      foreach(target ${ARGN})
        target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
      endforeach()
    endif()
  endif()
endfunction()

# fv_add_layer(<target> [SHARED] FOLDERS <dir>...)
# A library (static unless SHARED) of every .cpp and .h under the given folders of app/; a
# folder or file added there later is part of it without an edit here. Static layers are
# position-independent, as the shared aggregate farolivent-core is made of their objects.
function(fv_add_layer target)
  cmake_parse_arguments(L "SHARED" "" "FOLDERS" ${ARGN})
  set(sources)
  foreach(folder ${L_FOLDERS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.h)
    list(APPEND sources ${found})
  endforeach()
  if(L_SHARED)
    add_library(${target} SHARED ${sources})
  else()
    add_library(${target} STATIC ${sources})
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/app)
  target_link_libraries(${target} PRIVATE fv-options)
  fv_moc_follows_sources(${target} ${sources})
  fv_batch_sources(${target})
  if(NOT L_SHARED)
    fv_fuzz_instrument(${target})
  endif()
endfunction()
