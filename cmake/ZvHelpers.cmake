# Flags every target of ours gets: warnings, and no silent Latin-1 string casts.
function(zv_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  target_compile_definitions(${target} PRIVATE
    QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING
    QT_NO_CAST_FROM_BYTEARRAY QT_USE_QSTRINGBUILDER)
endfunction()

# zv_add_test(NAME SOURCES a.cpp [b.cpp] [LIBS lib…] [XVFB] [AUDIO] [LABELS l…])
# One QtTest executable per class or area. XVFB runs it in a real X server; AUDIO gives it a
# private sound server with a null sink and a virtual microphone (scripts/with-audio).
function(zv_add_test name)
  cmake_parse_arguments(T "XVFB;AUDIO;KEYRING" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  zv_target_defaults(${name})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  target_compile_definitions(${name} PRIVATE ZV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set(qpa ${ZV_TEST_QPA})
  set(command $<TARGET_FILE:${name}>)
  if(T_XVFB)
    set(command xvfb-run -a -s "-screen 0 1920x1200x24" ${command})
    set(qpa xcb)
  endif()
  if(T_AUDIO)
    set(command ${PROJECT_SOURCE_DIR}/scripts/with-audio ${command})
  endif()
  set(environment "QT_QPA_PLATFORM=${qpa}")
  if(T_KEYRING)
    # A Secret Service of its own, which the test may lock; no display, so no prompt is answered.
    set(command ${PROJECT_SOURCE_DIR}/scripts/with-keyring ${command})
    list(APPEND environment "ZV_IN_KEYRING=" "DISPLAY=" "WAYLAND_DISPLAY=")
  endif()
  add_test(NAME ${name} COMMAND ${command})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS "${T_LABELS}"
    ENVIRONMENT "${environment}")
  if(T_AUDIO)
    # Recording and playback keep real time: they run alone, not beside a machine full of tests.
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

# zv_add_bench(NAME SOURCES … LIBS …): a Google Benchmark program in bench/.
function(zv_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  zv_target_defaults(${name})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${B_LIBS})
endfunction()
