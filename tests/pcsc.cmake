# zel-piccd-pcsc and the simulator's vpcd card against a real pcscd
# (host build only; root and pcscd with vsmartcard-vpcd, else skipped).

if(NOT TARGET zel-piccd-pcsc OR NOT TARGET zel-picc OR CMAKE_CROSSCOMPILING)
  return()
endif()
add_executable(zel_pcsc_probe ${CMAKE_CURRENT_LIST_DIR}/pcsc/pcsc_probe.c)
target_link_libraries(zel_pcsc_probe PRIVATE PkgConfig::ZEL_PCSC)
add_test(NAME pcsc_both_directions
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/pcsc/pcsc_test.sh $<TARGET_FILE_DIR:zel_pcsc_probe>
    $<TARGET_FILE_DIR:zel-piccsim> $<TARGET_FILE_DIR:zel-picc> $<TARGET_FILE_DIR:zel-sale>
    ${PROJECT_SOURCE_DIR}/examples/cards/desk-cards.json)

set_tests_properties(pcsc_both_directions PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77
  RESOURCE_LOCK "zel_queue_piccdCmdQ;zel_queue_uidCmdQ;zel_queue_UIEventQ"
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")

# zel-piccd-pcsc against a vpcd card that breaks its answers or stays
# silent on demand (tests/pcsc/hostile_card.py).
add_test(NAME pcsc_hostile_card
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/pcsc/pcsc_hostile_test.sh $<TARGET_FILE_DIR:zel-piccsim>
    $<TARGET_FILE_DIR:zel-picc>)
set_tests_properties(pcsc_hostile_card PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77
  RESOURCE_LOCK "zel_queue_piccdCmdQ" ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
