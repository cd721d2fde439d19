# UI events, signature capture, text display, input fields and card data.
zel_add_test(ui_events_test SOURCES ui_events_test.cpp LIBS zel_ui DAEMON ui)
zel_add_test(ui_signature_test SOURCES ui_signature_test.cpp LIBS zel_ui DAEMON ui)
zel_add_test(ui_text_test SOURCES ui_text_test.cpp LIBS zel_ui DAEMON ui)
zel_add_test(ui_input_test SOURCES ui_input_test.cpp LIBS zel_ui DAEMON ui)
