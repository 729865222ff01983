# The program with the reader check site: its own built front end with the
# page driver before it, and the books its tests open, both made at build
# time (build-site.ts). The tests drive translation and the assistant in the
# real window against the fake service.
if(EXISTS "${PROJECT_SOURCE_DIR}/src/main.cpp")
  set(reader_check_dir "${CMAKE_CURRENT_LIST_DIR}")
  set(reader_check_site "${PROJECT_BINARY_DIR}/reader-check-site")
  set(reader_check_books "${PROJECT_BINARY_DIR}/reader-check-books")
  get_filename_component(reader_check_dist "${FOLIVOX_ASSET_DIR}" ABSOLUTE BASE_DIR "${PROJECT_SOURCE_DIR}")
  file(GLOB reader_check_inputs CONFIGURE_DEPENDS "${reader_check_dir}/*.ts" "${reader_check_dir}/*.js")
  file(GLOB_RECURSE reader_check_fixtures CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tools/fixtures/*.ts")
  add_custom_command(
    OUTPUT "${reader_check_site}/window-check/driver.js"
    COMMAND "${PROJECT_SOURCE_DIR}/node_modules/.bin/tsx" "${reader_check_dir}/build-site.ts"
      "${reader_check_dist}" "${reader_check_site}" "${reader_check_books}"
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    DEPENDS ${reader_check_inputs} ${reader_check_fixtures} "${PROJECT_SOURCE_DIR}/tests/e2e/reader/books.ts"
      "${reader_check_dist}/index.html"
    COMMENT "Building the reader check site"
    VERBATIM)
  folivox_asset_table_library(folivox_window_reader_check window_reader_check "${reader_check_site}" GENERATED
    DEPENDS "${reader_check_site}/window-check/driver.js")
  add_executable(folivox_window_reader_program "${CMAKE_CURRENT_SOURCE_DIR}/reader_check_main.cpp")
  target_link_libraries(folivox_window_reader_program PRIVATE folivox_lib folivox_window_reader_check)
  set_target_properties(folivox_window_reader_program PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests/window")
  add_dependencies(folivox_window_smoke folivox_window_reader_program)
  target_sources(folivox_window_smoke PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/reader_service_test.cpp")
  target_compile_definitions(folivox_window_smoke PRIVATE
    FOLIVOX_READER_PROGRAM="$<TARGET_FILE:folivox_window_reader_program>"
    FOLIVOX_READER_BOOKS="${reader_check_books}")
endif()
