# Saving a received attachment to a chosen file.
zelk_library(mail_attachment_save SOURCES attachment_save.cc DEPS mail_state runtime_atomic_file runtime_ui_portal)
zelk_test(mail_attachment_save_test SOURCES attachment_save_test.cc DEPS mail_attachment_save)
