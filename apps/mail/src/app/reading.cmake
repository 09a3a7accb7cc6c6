# Saving a received attachment to a chosen file.
zelk_library(mail_attachment_save SOURCES attachment_save.cc DEPS mail_state runtime_atomic_file runtime_ui_portal)
zelk_test(mail_attachment_save_test SOURCES attachment_save_test.cc DEPS mail_attachment_save)

# A message file shown read-only (zelk-mail FILE.eml, --open FILE, and
# --open FILE --screenshot OUT.png).
zelk_library(mail_message_file SOURCES message_file_app.cc message_file_error.cc open_file.cc
  DEPS mail_reading mail_state_raw mail_draw lib_text runtime_ui runtime_ui_host runtime_ui_web PkgConfig::GTK PkgConfig::WEBKIT
       PkgConfig::PANGOCAIRO)
target_link_libraries(zelk-mail PRIVATE mail_message_file)
zelk_test(mail_message_file_test SOURCES open_file_test.cc DEPS mail_message_file lib_base PkgConfig::PANGOCAIRO
  LABELS window TIMEOUT 400)
if(TARGET mail_message_file_test)
  add_dependencies(mail_message_file_test zelk-mail)
endif()
target_link_libraries(mail_app PUBLIC mail_attachment_save)
