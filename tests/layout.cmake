# The wire records and flag words, and the public headers compiled as C99.
zel_add_test(layout_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/layout_ui_test.cpp ${CMAKE_CURRENT_LIST_DIR}/layout_picc_test.cpp
  LIBS zel_ui
  DAEMON none)

# Applications may be plain C99: the public headers must compile as such,
# each alone and all together, and a C compiler must place the flag bits as
# the library does.
add_executable(ui_header_c99 ${CMAKE_CURRENT_LIST_DIR}/ui_header_c99.c
  ${CMAKE_CURRENT_LIST_DIR}/picc_header_c99.c ${CMAKE_CURRENT_LIST_DIR}/headers_together_c99.c)
target_include_directories(ui_header_c99 PRIVATE ${PROJECT_SOURCE_DIR}/services/inc)
target_compile_options(ui_header_c99 PRIVATE -std=c99 -pedantic)
set_target_properties(ui_header_c99 PROPERTIES C_EXTENSIONS OFF)
add_test(NAME ui_header_c99 COMMAND ui_header_c99)
target_link_libraries(ui_header_c99 PRIVATE zel_ui zel_picc zel_ui_wire zel_picc_wire zel_platform)
