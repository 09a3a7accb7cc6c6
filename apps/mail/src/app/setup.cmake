# The account set-up sheet: its flow (discovery, verification, saving and
# removing accounts) and its view (layout, drawing, input, accessibility).
zelk_library(mail_setup SOURCES setup_flow.cc setup_sheet.cc
  DEPS mail_autoconfig mail_validate_verify mail_validate mail_oauth mail_pane runtime_ui runtime_accounts)
zelk_test(mail_setup_test SOURCES setup_flow_test.cc DEPS mail_setup)
target_link_libraries(mail_app PUBLIC mail_setup)
