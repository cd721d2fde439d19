# The control, list, screen and settings operations of libzel_ui: one
# table over every operation, and the cases with logic of their own. One
# executable, because start-up under qemu is slow.
zel_add_test(ui_operations_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ui_requests_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui_controls_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui_lists_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui_screen_test.cpp
  LIBS zel_ui
  DAEMON ui)
