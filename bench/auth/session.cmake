# get_auth_state with a held view, through the command dispatcher.
folivox_bench(auth_session SOURCES session_bench.cpp DEPS folivox_auth folivox_commands folivox_runtime)
