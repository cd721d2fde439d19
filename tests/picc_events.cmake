# Polling, card events, pre-poll detection and card data exchange of
# libzel_picc. The unit tests steer the event library through its double;
# the end-to-end test runs the real one with the daemon in another process.
zel_add_test(picc_polling_test SOURCES picc_polling_test.cpp
  LIBS zel_picc zel_cevent_double DAEMON picc)
zel_add_test(picc_exchange_test SOURCES picc_exchange_test.cpp
  LIBS zel_picc zel_cevent_double DAEMON picc)
zel_add_test(picc_events_fresh_test SOURCES picc_events_fresh_test.cpp
  LIBS zel_picc zel_cevent_double DAEMON picc)
zel_add_test(picc_events_e2e_test SOURCES picc_events_e2e_test.cpp
  LIBS zel_picc zel_cevent DAEMON picc)
