# What the client offers other programs: the search catalogue, the resource
# tree and invoked actions, exported on the session bus. Included from this
# folder's CMakeLists.txt after mail_app.
zelk_library(mail_search_catalogue SOURCES search_catalogue.cc DEPS mail_state mail_actions runtime_search runtime_actions)
zelk_library(mail_surface
  SOURCES action_service.cc external_commands.cc external_mutation.cc resource_snapshot.cc action_bus.cc external_surface.cc
  DEPS mail_search_catalogue mail_resources mail_state_model mail_doc mail_validate runtime_ui runtime_persist
       PkgConfig::GTK)
zelk_test(mail_surface_test SOURCES search_catalogue_test.cc action_service_test.cc external_mutation_test.cc
  DEPS mail_surface mail_sample)
target_link_libraries(mail_app PUBLIC mail_surface)

# The operations other programs ask the window to perform (refresh, attachment
# save, calendar invitation, reopening the draft).
target_sources(mail_app PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/external_operations.cc)
zelk_test(mail_external_operations_test SOURCES external_operations_test.cc DEPS mail_app)
