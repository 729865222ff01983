# Request contexts on the fast path through the dispatcher, and guest reuse.
folivox_bench(auth_request_context SOURCES request_context_bench.cpp
  DEPS folivox_command_catalogue folivox_auth PkgConfig::SQLITE3 ${CMAKE_DL_LIBS})
