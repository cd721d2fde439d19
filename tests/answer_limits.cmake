# Every length and count in the daemons' answers, held to its limit: one
# table per library.
zel_add_test(ui_answer_limits_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_answer_limits_test.cpp
  LIBS zel_ui
  DAEMON ui)
zel_add_test(picc_answer_limits_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/picc_answer_limits_test.cpp
  LIBS zel_picc zel_cevent_double
  DAEMON picc)
