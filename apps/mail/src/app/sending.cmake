# Sending from the window: the Send command's engine request and its
# answers, and attaching files to the composer through the file picker.
# Included from this folder's CMakeLists.txt after mail_app.
target_sources(mail_app PRIVATE send_flow.cc attachment_staging.cc)
target_link_libraries(mail_app PUBLIC mail_composer mail_compose_picker)
zelk_test(mail_app_send_flow_test SOURCES send_flow_test.cc attachment_staging_test.cc
  DEPS mail_app mail_wysiwyg_view)
