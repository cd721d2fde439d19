# MIFARE, reader register and diagnostic, and reader mode operations of
# libzel_picc, against the fake PICC daemon.
zel_add_test(picc_reader_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/picc_reader_test.cpp
  LIBS zel_picc zel_cevent_double
  DAEMON picc)
